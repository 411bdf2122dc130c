-- +migrate Up
ALTER TABLE scenarios ADD COLUMN not_found BOOLEAN NOT NULL DEFAULT FALSE;
ALTER TABLE experiments ADD COLUMN not_found BOOLEAN NOT NULL DEFAULT FALSE;

-- +migrate Down
ALTER TABLE experiments DROP COLUMN not_found;
ALTER TABLE scenarios DROP COLUMN not_found;
