-- +migrate Up
UPDATE experiments SET status = 'ready' WHERE status = '';
ALTER TABLE experiments ALTER COLUMN status SET DEFAULT 'ready';
ALTER TABLE experiments
    ADD COLUMN last_error TEXT NOT NULL DEFAULT '',
    ADD COLUMN updated_at TIMESTAMPTZ NOT NULL DEFAULT now();
ALTER TABLE experiments
    ADD CONSTRAINT experiments_status_check CHECK (status IN ('creating', 'ready', 'running', 'error', 'deleting'));

-- +migrate Down
ALTER TABLE experiments DROP CONSTRAINT experiments_status_check;
ALTER TABLE experiments DROP COLUMN updated_at, DROP COLUMN last_error;
ALTER TABLE experiments ALTER COLUMN status SET DEFAULT '';
