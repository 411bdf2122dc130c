-- +migrate Up
DROP TABLE workflow_messages;
DROP TABLE workflow_checkpoints;
DROP TABLE workflow_spans;
DROP TABLE workflow_channels;
DROP TABLE workflow_revisions;
DROP TABLE workflow_blobs;
DROP TABLE workflow_sessions;

CREATE TABLE workflow_sessions (
    id             UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    lab_id         UUID NOT NULL REFERENCES labs (id) ON DELETE CASCADE,
    workbench_id   UUID NOT NULL REFERENCES workbenches (id) ON DELETE CASCADE,
    scenario_id    UUID REFERENCES scenarios (id) ON DELETE CASCADE,
    experiment_id  UUID REFERENCES experiments (id) ON DELETE SET NULL,
    -- No foreign key: the anonymous principal has no user row.
    principal_id   TEXT NOT NULL,
    principal_tier TEXT NOT NULL,
    graph          TEXT NOT NULL,
    graph_version  INT NOT NULL,
    status         TEXT NOT NULL DEFAULT 'running'
                   CHECK (status IN ('running', 'paused', 'done', 'failed', 'cancelled')),
    -- The session's one event counter: every event's seq is drawn from it.
    seq            INT NOT NULL DEFAULT 0,
    node           TEXT NOT NULL DEFAULT '',
    ask_id         TEXT NOT NULL DEFAULT '',
    ask_reason     TEXT NOT NULL DEFAULT '',
    ask_payload    JSONB,
    error          TEXT NOT NULL DEFAULT '',
    lease_owner    TEXT NOT NULL DEFAULT '',
    lease_expires  TIMESTAMPTZ,
    input_tokens   BIGINT NOT NULL DEFAULT 0,
    output_tokens  BIGINT NOT NULL DEFAULT 0,
    cache_create   BIGINT NOT NULL DEFAULT 0,
    cache_read     BIGINT NOT NULL DEFAULT 0,
    model_calls    INT NOT NULL DEFAULT 0,
    created_at     TIMESTAMPTZ NOT NULL DEFAULT now(),
    updated_at     TIMESTAMPTZ NOT NULL DEFAULT now(),
    finished_at    TIMESTAMPTZ
);
CREATE INDEX idx_workflow_sessions_recent ON workflow_sessions (workbench_id, created_at DESC);
CREATE INDEX idx_workflow_sessions_scenario ON workflow_sessions (scenario_id, created_at DESC)
    WHERE scenario_id IS NOT NULL;
CREATE INDEX idx_workflow_sessions_leases ON workflow_sessions (lease_expires) WHERE lease_expires IS NOT NULL;
CREATE INDEX idx_workflow_sessions_sweep ON workflow_sessions (created_at);

-- The append-only event log of a session.
CREATE TABLE workflow_events (
    session_id    UUID NOT NULL REFERENCES workflow_sessions (id) ON DELETE CASCADE,
    seq           INT NOT NULL,
    branch        TEXT NOT NULL DEFAULT 'trunk',
    kind          TEXT NOT NULL
                  CONSTRAINT workflow_events_kind_check
                  CHECK (kind IN ('node', 'model', 'tool', 'act', 'pause', 'decision', 'error')),
    node          TEXT NOT NULL DEFAULT '',
    -- The edge taken, named by the outcome that selected it.
    edge          TEXT NOT NULL DEFAULT '',
    status        TEXT NOT NULL DEFAULT '',
    result        JSONB,
    role          TEXT NOT NULL DEFAULT '' CHECK (role IN ('', 'user', 'assistant', 'system')),
    content       JSONB,
    turn          INT NOT NULL DEFAULT 0,
    model         TEXT NOT NULL DEFAULT '',
    tier          TEXT NOT NULL DEFAULT '',
    input_tokens  INT NOT NULL DEFAULT 0,
    output_tokens INT NOT NULL DEFAULT 0,
    cache_create  INT NOT NULL DEFAULT 0,
    cache_read    INT NOT NULL DEFAULT 0,
    stop_reason   TEXT NOT NULL DEFAULT '',
    duration_ms   INT NOT NULL DEFAULT 0,
    effect_key    TEXT NOT NULL DEFAULT '',
    at            TIMESTAMPTZ NOT NULL DEFAULT now(),
    PRIMARY KEY (session_id, seq)
);

-- +migrate Down
DROP TABLE workflow_events;
DROP TABLE workflow_sessions;
