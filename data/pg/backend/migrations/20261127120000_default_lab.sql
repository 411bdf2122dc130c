-- +migrate Up
ALTER TABLE labs ADD COLUMN is_default BOOLEAN NOT NULL DEFAULT FALSE;

-- +migrate Down
ALTER TABLE labs DROP COLUMN is_default;
