-- +migrate Up
CREATE TABLE workflow_sessions (
    id            TEXT PRIMARY KEY,
    lab_id        TEXT NOT NULL DEFAULT '',
    workbench_id  TEXT NOT NULL DEFAULT '',
    scenario_id   TEXT NOT NULL DEFAULT '',
    experiment_id TEXT NOT NULL DEFAULT '',
    principal_id  TEXT NOT NULL DEFAULT '',
    graph         TEXT NOT NULL DEFAULT '',
    status        TEXT NOT NULL DEFAULT 'running',
    state         JSONB,
    created_at    TIMESTAMPTZ NOT NULL DEFAULT now(),
    updated_at    TIMESTAMPTZ NOT NULL DEFAULT now()
);

CREATE TABLE workflow_checkpoints (
    session_id TEXT NOT NULL REFERENCES workflow_sessions (id) ON DELETE CASCADE,
    seq        INT NOT NULL,
    state      JSONB,
    PRIMARY KEY (session_id, seq)
);

CREATE TABLE workflow_spans (
    session_id TEXT NOT NULL REFERENCES workflow_sessions (id) ON DELETE CASCADE,
    seq        INT NOT NULL,
    span       JSONB,
    PRIMARY KEY (session_id, seq)
);

CREATE TABLE workflow_revisions (
    session_id TEXT NOT NULL REFERENCES workflow_sessions (id) ON DELETE CASCADE,
    seq        INT NOT NULL,
    revision   JSONB,
    PRIMARY KEY (session_id, seq)
);

CREATE TABLE workflow_channels (
    session_id TEXT NOT NULL REFERENCES workflow_sessions (id) ON DELETE CASCADE,
    name       TEXT NOT NULL,
    value      JSONB,
    PRIMARY KEY (session_id, name)
);

CREATE TABLE workflow_blobs (
    session_id TEXT NOT NULL REFERENCES workflow_sessions (id) ON DELETE CASCADE,
    key        TEXT NOT NULL,
    data       BYTEA NOT NULL,
    PRIMARY KEY (session_id, key)
);

-- +migrate Down
DROP TABLE workflow_blobs;
DROP TABLE workflow_channels;
DROP TABLE workflow_revisions;
DROP TABLE workflow_spans;
DROP TABLE workflow_checkpoints;
DROP TABLE workflow_sessions;
