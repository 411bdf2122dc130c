-- +migrate Up
CREATE TABLE scenarios (
    lab_id               TEXT NOT NULL,
    workbench_id         TEXT NOT NULL,
    id                   TEXT NOT NULL,
    name                 TEXT NOT NULL DEFAULT '',
    config_fingerprint   TEXT NOT NULL DEFAULT '',
    catalog_fingerprints JSONB NOT NULL DEFAULT '{}',
    machine_count        INT NOT NULL DEFAULT 0,
    metadata             JSONB,
    invalid              BOOLEAN NOT NULL DEFAULT FALSE,
    deployed_at          TIMESTAMPTZ NOT NULL DEFAULT now(),
    updated_at           TIMESTAMPTZ NOT NULL DEFAULT now(),
    PRIMARY KEY (lab_id, workbench_id, id)
);
CREATE INDEX scenarios_workbench_idx ON scenarios (lab_id, workbench_id, deployed_at DESC);

-- +migrate Down
DROP TABLE scenarios;
