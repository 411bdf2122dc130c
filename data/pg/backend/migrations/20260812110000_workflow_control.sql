-- +migrate Up
ALTER TABLE workflow_sessions
    ADD COLUMN requested_control TEXT NOT NULL DEFAULT ''
        CHECK (requested_control IN ('', 'pause', 'cancel'));
ALTER TABLE workflow_events
    DROP CONSTRAINT workflow_events_kind_check,
    ADD CONSTRAINT workflow_events_kind_check
        CHECK (kind IN ('node', 'model', 'tool', 'act', 'pause', 'decision', 'error', 'control'));

-- +migrate Down
ALTER TABLE workflow_events
    DROP CONSTRAINT workflow_events_kind_check,
    ADD CONSTRAINT workflow_events_kind_check
        CHECK (kind IN ('node', 'model', 'tool', 'act', 'pause', 'decision', 'error'));
ALTER TABLE workflow_sessions DROP COLUMN requested_control;
