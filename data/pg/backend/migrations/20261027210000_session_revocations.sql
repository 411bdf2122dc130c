-- +migrate Up
-- No foreign key: sessions can be revoked for a user without a row.
CREATE TABLE session_revocations (
    user_id    TEXT PRIMARY KEY,
    revoked_at TIMESTAMPTZ NOT NULL
);

-- +migrate Down
DROP TABLE session_revocations;
