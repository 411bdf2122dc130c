-- +migrate Up
CREATE TABLE labs (
    lab_id              TEXT PRIMARY KEY,
    domain              TEXT NOT NULL DEFAULT '',
    root_domain         TEXT NOT NULL DEFAULT '',
    allow_public_access BOOLEAN NOT NULL DEFAULT FALSE,
    allow_public_ai_use BOOLEAN NOT NULL DEFAULT FALSE,
    allow_domain_ai_use BOOLEAN NOT NULL DEFAULT FALSE,
    repo                TEXT NOT NULL DEFAULT '',
    bucket              TEXT NOT NULL DEFAULT '',
    -- [{"key": "...", "scenario": "<scenario slug on the published workbench>"}]
    guest_links         JSONB NOT NULL DEFAULT '[]',
    created_at          TIMESTAMPTZ NOT NULL DEFAULT now(),
    updated_at          TIMESTAMPTZ NOT NULL DEFAULT now()
);

CREATE TABLE bisync_leases (
    lab_id     TEXT PRIMARY KEY,
    holder     TEXT NOT NULL,
    expires_at TIMESTAMPTZ NOT NULL
);

CREATE TABLE users (
    uid                TEXT PRIMARY KEY,
    email              TEXT NOT NULL DEFAULT '',
    root_domain        TEXT NOT NULL DEFAULT '',
    tier               TEXT NOT NULL DEFAULT '',
    home_lab_id        TEXT,
    home_page          TEXT NOT NULL DEFAULT '',
    anthropic_key_set  BOOLEAN NOT NULL DEFAULT FALSE,
    anthropic_key_hint TEXT NOT NULL DEFAULT '',
    openai_key_set     BOOLEAN NOT NULL DEFAULT FALSE,
    openai_key_hint    TEXT NOT NULL DEFAULT '',
    gemini_key_set     BOOLEAN NOT NULL DEFAULT FALSE,
    gemini_key_hint    TEXT NOT NULL DEFAULT '',
    updated_at         TIMESTAMPTZ NOT NULL DEFAULT '0001-01-01 00:00:00+00'
);
CREATE INDEX users_tier_idx ON users (tier);
CREATE INDEX users_root_domain_idx ON users (root_domain);

-- API tokens are stored as hashes only; a revoked token keeps its row.
CREATE TABLE api_tokens (
    id         TEXT PRIMARY KEY,
    hash       BYTEA NOT NULL,
    user_id    TEXT NOT NULL,
    email      TEXT NOT NULL DEFAULT '',
    tier       TEXT NOT NULL DEFAULT '',
    label      TEXT NOT NULL DEFAULT '',
    created_at TIMESTAMPTZ NOT NULL,
    revoked_at TIMESTAMPTZ
);
CREATE UNIQUE INDEX api_tokens_hash_active_idx ON api_tokens (hash) WHERE revoked_at IS NULL;
CREATE INDEX api_tokens_user_id_idx ON api_tokens (user_id);

-- +migrate Down
DROP TABLE api_tokens;
DROP TABLE users;
DROP TABLE bisync_leases;
DROP TABLE labs;
