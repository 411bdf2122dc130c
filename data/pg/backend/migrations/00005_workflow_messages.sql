-- +migrate Up
CREATE TABLE workflow_messages (
    session_id TEXT NOT NULL REFERENCES workflow_sessions (id) ON DELETE CASCADE,
    seq        INT NOT NULL,
    message    JSONB,
    PRIMARY KEY (session_id, seq)
);

-- +migrate Down
DROP TABLE workflow_messages;
