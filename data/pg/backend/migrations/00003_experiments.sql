-- +migrate Up
CREATE TABLE experiments (
    lab_id               TEXT NOT NULL,
    workbench_id         TEXT NOT NULL,
    scenario_id          TEXT NOT NULL,
    id                   TEXT NOT NULL,
    scenario_name        TEXT NOT NULL DEFAULT '',
    config_fingerprint   TEXT NOT NULL DEFAULT '',
    catalog_fingerprints JSONB NOT NULL DEFAULT '{}',
    seed_count           INT NOT NULL DEFAULT 100,
    status               TEXT NOT NULL DEFAULT '',
    content_missing      BOOLEAN NOT NULL DEFAULT FALSE,
    created_at           TIMESTAMPTZ NOT NULL DEFAULT now(),
    PRIMARY KEY (lab_id, workbench_id, scenario_id, id)
);
CREATE INDEX experiments_scenario_idx ON experiments (lab_id, workbench_id, scenario_id, created_at DESC);

-- +migrate Down
DROP TABLE experiments;
