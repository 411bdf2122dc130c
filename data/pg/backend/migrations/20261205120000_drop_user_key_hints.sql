-- +migrate Up
ALTER TABLE users
    DROP COLUMN anthropic_key_set,
    DROP COLUMN anthropic_key_hint,
    DROP COLUMN openai_key_set,
    DROP COLUMN openai_key_hint,
    DROP COLUMN gemini_key_set,
    DROP COLUMN gemini_key_hint;

-- +migrate Down
ALTER TABLE users
    ADD COLUMN anthropic_key_set BOOLEAN NOT NULL DEFAULT FALSE,
    ADD COLUMN anthropic_key_hint TEXT NOT NULL DEFAULT '',
    ADD COLUMN openai_key_set BOOLEAN NOT NULL DEFAULT FALSE,
    ADD COLUMN openai_key_hint TEXT NOT NULL DEFAULT '',
    ADD COLUMN gemini_key_set BOOLEAN NOT NULL DEFAULT FALSE,
    ADD COLUMN gemini_key_hint TEXT NOT NULL DEFAULT '';
