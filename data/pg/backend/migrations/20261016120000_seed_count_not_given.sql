-- +migrate Up
-- Experiments created without a count stored 100; 0 now means no count was given.
UPDATE experiments SET seed_count = 0 WHERE seed_count = 100;

-- +migrate Down
SELECT 1;
