-- +migrate Up
ALTER TABLE labs ADD COLUMN name TEXT NOT NULL DEFAULT '';

-- +migrate Down
ALTER TABLE labs DROP COLUMN name;
