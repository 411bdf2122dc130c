-- +migrate Up
-- NOT VALID: rows written before the key existed are not checked; every insert and update is.
ALTER TABLE api_tokens
    ADD CONSTRAINT api_tokens_user_id_fkey FOREIGN KEY (user_id) REFERENCES users (uid) ON DELETE NO ACTION NOT VALID;

-- +migrate Down
ALTER TABLE api_tokens DROP CONSTRAINT api_tokens_user_id_fkey;
