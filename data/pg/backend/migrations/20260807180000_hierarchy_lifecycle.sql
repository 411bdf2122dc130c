-- +migrate Up
ALTER TABLE labs
    ADD COLUMN lifecycle_state TEXT NOT NULL DEFAULT 'ready'
        CONSTRAINT labs_lifecycle_state_check CHECK (lifecycle_state IN ('creating', 'ready', 'deleting')),
    ADD COLUMN lifecycle_error TEXT NOT NULL DEFAULT '';
ALTER TABLE workbenches
    ADD COLUMN lifecycle_state TEXT NOT NULL DEFAULT 'ready'
        CONSTRAINT workbenches_lifecycle_state_check CHECK (lifecycle_state IN ('creating', 'ready', 'deleting')),
    ADD COLUMN lifecycle_error TEXT NOT NULL DEFAULT '';
ALTER TABLE scenarios
    ADD COLUMN lifecycle_state TEXT NOT NULL DEFAULT 'ready'
        CONSTRAINT scenarios_lifecycle_state_check CHECK (lifecycle_state IN ('creating', 'ready', 'deleting')),
    ADD COLUMN lifecycle_error TEXT NOT NULL DEFAULT '';

-- Rows left half created or half deleted, found again at start-up.
CREATE INDEX labs_unsettled_lifecycle_idx ON labs (lifecycle_state, id) WHERE lifecycle_state <> 'ready';
CREATE INDEX workbenches_unsettled_lifecycle_idx ON workbenches (lifecycle_state, id) WHERE lifecycle_state <> 'ready';
CREATE INDEX scenarios_unsettled_lifecycle_idx ON scenarios (lifecycle_state, id) WHERE lifecycle_state <> 'ready';

-- +migrate Down
DROP INDEX scenarios_unsettled_lifecycle_idx;
DROP INDEX workbenches_unsettled_lifecycle_idx;
DROP INDEX labs_unsettled_lifecycle_idx;
ALTER TABLE scenarios DROP COLUMN lifecycle_error, DROP COLUMN lifecycle_state;
ALTER TABLE workbenches DROP COLUMN lifecycle_error, DROP COLUMN lifecycle_state;
ALTER TABLE labs DROP COLUMN lifecycle_error, DROP COLUMN lifecycle_state;
