-- +migrate Up
-- The text-keyed hierarchy becomes UUID tables. The old tables keep their rows under the suffix
-- _before_uuid until every row is copied; a row that cannot be placed fails the migration
-- rather than being lost with the old tables.

ALTER TABLE labs RENAME TO labs_before_uuid;
ALTER INDEX labs_pkey RENAME TO labs_pkey_before_uuid;
ALTER TABLE bisync_leases RENAME TO bisync_leases_before_uuid;
ALTER INDEX bisync_leases_pkey RENAME TO bisync_leases_pkey_before_uuid;
ALTER TABLE users RENAME TO users_before_uuid;
ALTER INDEX users_pkey RENAME TO users_pkey_before_uuid;
ALTER INDEX users_tier_idx RENAME TO users_tier_idx_before_uuid;
ALTER INDEX users_root_domain_idx RENAME TO users_root_domain_idx_before_uuid;
ALTER TABLE scenarios RENAME TO scenarios_before_uuid;
ALTER INDEX scenarios_pkey RENAME TO scenarios_pkey_before_uuid;
ALTER INDEX scenarios_workbench_idx RENAME TO scenarios_workbench_idx_before_uuid;
ALTER TABLE experiments RENAME TO experiments_before_uuid;
ALTER INDEX experiments_pkey RENAME TO experiments_pkey_before_uuid;
ALTER INDEX experiments_scenario_idx RENAME TO experiments_scenario_idx_before_uuid;
ALTER TABLE workflow_sessions RENAME TO workflow_sessions_before_uuid;
ALTER INDEX workflow_sessions_pkey RENAME TO workflow_sessions_pkey_before_uuid;
ALTER TABLE workflow_blobs RENAME TO workflow_blobs_before_uuid;
ALTER INDEX workflow_blobs_pkey RENAME TO workflow_blobs_pkey_before_uuid;

CREATE TABLE labs (
    id                  UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    slug                TEXT NOT NULL UNIQUE
                        CONSTRAINT labs_slug_check CHECK (slug ~ '^[a-z0-9]+([.-][a-z0-9]+)*$' AND length(slug) <= 63)
                        CONSTRAINT labs_slug_reserved_check CHECK (slug NOT IN ('gallery', 'settings', 'admin')),
    domain              TEXT NOT NULL DEFAULT '',
    root_domain         TEXT NOT NULL DEFAULT '',
    allow_public_access BOOLEAN NOT NULL DEFAULT FALSE,
    allow_public_ai_use BOOLEAN NOT NULL DEFAULT FALSE,
    allow_domain_ai_use BOOLEAN NOT NULL DEFAULT FALSE,
    repo                TEXT NOT NULL DEFAULT '',
    bucket              TEXT NOT NULL DEFAULT '',
    sync_prefix         TEXT NOT NULL DEFAULT '',
    pending_slug        TEXT
                        CONSTRAINT labs_pending_slug_check CHECK (pending_slug IS NULL OR
                            (pending_slug ~ '^[a-z0-9]+([.-][a-z0-9]+)*$' AND length(pending_slug) <= 63)),
    content_state       TEXT NOT NULL DEFAULT 'ready'
                        CONSTRAINT labs_content_state_check CHECK (content_state IN ('ready', 'moving', 'missing', 'conflict')),
    move_error          TEXT NOT NULL DEFAULT '',
    created_at          TIMESTAMPTZ NOT NULL DEFAULT now(),
    updated_at          TIMESTAMPTZ NOT NULL DEFAULT now()
);

CREATE TABLE users (
    uid                TEXT PRIMARY KEY,
    email              TEXT NOT NULL DEFAULT '',
    root_domain        TEXT NOT NULL DEFAULT '',
    tier               TEXT NOT NULL DEFAULT '',
    home_lab_id        UUID REFERENCES labs (id),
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

CREATE TABLE workbenches (
    id              UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    lab_id          UUID NOT NULL REFERENCES labs (id) ON DELETE CASCADE,
    slug            TEXT NOT NULL
                    CONSTRAINT workbenches_slug_check CHECK (slug ~ '^[a-z0-9]+([.-][a-z0-9]+)*$' AND length(slug) <= 63)
                    CONSTRAINT workbenches_slug_not_token_check CHECK (slug !~ '^[a-z2-7]{8}(-[a-z2-7]{8}){3}$'),
    kind            TEXT NOT NULL
                    CONSTRAINT workbenches_kind_check CHECK (kind IN ('personal', 'dev', 'published')),
    owner_user_id   TEXT REFERENCES users (uid),
    pending_slug    TEXT
                    CONSTRAINT workbenches_pending_slug_check CHECK (pending_slug IS NULL OR
                        (pending_slug ~ '^[a-z0-9]+([.-][a-z0-9]+)*$' AND length(pending_slug) <= 63)),
    content_state   TEXT NOT NULL DEFAULT 'ready'
                    CONSTRAINT workbenches_content_state_check CHECK (content_state IN ('ready', 'moving', 'missing', 'conflict')),
    move_error      TEXT NOT NULL DEFAULT '',
    created_at      TIMESTAMPTZ NOT NULL DEFAULT now(),
    updated_at      TIMESTAMPTZ NOT NULL DEFAULT now(),
    CONSTRAINT workbenches_lab_id_slug_key UNIQUE (lab_id, slug),
    CONSTRAINT workbenches_owner_check CHECK ((kind = 'personal') = (owner_user_id IS NOT NULL)),
    CONSTRAINT workbenches_reserved_slug_check CHECK ((kind = 'dev' AND slug = 'dev') OR
                                                      (kind = 'published' AND slug = 'published') OR
                                                      kind = 'personal')
);
CREATE INDEX workbenches_lab_idx ON workbenches (lab_id, slug);

CREATE TABLE scenarios (
    id                   UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    workbench_id         UUID NOT NULL REFERENCES workbenches (id) ON DELETE CASCADE,
    slug                 TEXT NOT NULL
                         CONSTRAINT scenarios_slug_check CHECK (slug ~ '^[a-z0-9]+([.-][a-z0-9]+)*$' AND length(slug) <= 63),
    name                 TEXT NOT NULL DEFAULT '',
    config_fingerprint   TEXT NOT NULL DEFAULT '',
    catalog_fingerprints JSONB NOT NULL DEFAULT '{}',
    machine_count        INT NOT NULL DEFAULT 0,
    metadata             JSONB,
    invalid              BOOLEAN NOT NULL DEFAULT FALSE,
    pending_slug         TEXT
                         CONSTRAINT scenarios_pending_slug_check CHECK (pending_slug IS NULL OR
                             (pending_slug ~ '^[a-z0-9]+([.-][a-z0-9]+)*$' AND length(pending_slug) <= 63)),
    content_state        TEXT NOT NULL DEFAULT 'ready'
                         CONSTRAINT scenarios_content_state_check CHECK (content_state IN ('ready', 'moving', 'missing', 'conflict')),
    move_error           TEXT NOT NULL DEFAULT '',
    deployed_at          TIMESTAMPTZ NOT NULL DEFAULT now(),
    updated_at           TIMESTAMPTZ NOT NULL DEFAULT now(),
    CONSTRAINT scenarios_workbench_id_slug_key UNIQUE (workbench_id, slug)
);
CREATE INDEX scenarios_workbench_idx ON scenarios (workbench_id, deployed_at DESC, id);

CREATE TABLE experiments (
    id                    UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    scenario_id           UUID NOT NULL REFERENCES scenarios (id) ON DELETE CASCADE,
    slug                  TEXT NOT NULL
                          CONSTRAINT experiments_slug_check CHECK (slug ~ '^[a-z0-9]+([.-][a-z0-9]+)*$' AND length(slug) <= 63),
    scenario_name_at_seed TEXT NOT NULL DEFAULT '',
    config_fingerprint    TEXT NOT NULL DEFAULT '',
    catalog_fingerprints  JSONB NOT NULL DEFAULT '{}',
    seed_count            INT NOT NULL DEFAULT 0,
    status                TEXT NOT NULL DEFAULT '',
    content_missing       BOOLEAN NOT NULL DEFAULT FALSE,
    created_at            TIMESTAMPTZ NOT NULL DEFAULT now(),
    CONSTRAINT experiments_scenario_id_slug_key UNIQUE (scenario_id, slug)
);
CREATE INDEX experiments_scenario_idx ON experiments (scenario_id, created_at DESC, id);

CREATE TABLE guest_links (
    id          UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    lab_id      UUID NOT NULL REFERENCES labs (id) ON DELETE CASCADE,
    scenario_id UUID NOT NULL REFERENCES scenarios (id) ON DELETE CASCADE,
    key         TEXT NOT NULL UNIQUE,
    created_at  TIMESTAMPTZ NOT NULL DEFAULT now()
);
CREATE INDEX guest_links_lab_idx ON guest_links (lab_id);

CREATE TABLE bisync_leases (
    lab_id     UUID PRIMARY KEY REFERENCES labs (id) ON DELETE CASCADE,
    holder     TEXT NOT NULL,
    expires_at TIMESTAMPTZ NOT NULL
);

-- The workflow tables of this version are replaced by a later migration; legacy_id ties the
-- side tables' rows to their sessions while they are re-pointed.
CREATE TABLE workflow_sessions (
    id            UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    legacy_id     TEXT,
    lab_id        UUID NOT NULL REFERENCES labs (id) ON DELETE CASCADE,
    workbench_id  UUID NOT NULL REFERENCES workbenches (id) ON DELETE CASCADE,
    scenario_id   UUID REFERENCES scenarios (id) ON DELETE CASCADE,
    experiment_id UUID REFERENCES experiments (id) ON DELETE SET NULL,
    principal_id  TEXT NOT NULL DEFAULT '',
    graph         TEXT NOT NULL DEFAULT '',
    status        TEXT NOT NULL DEFAULT 'running',
    state         JSONB,
    created_at    TIMESTAMPTZ NOT NULL DEFAULT now(),
    updated_at    TIMESTAMPTZ NOT NULL DEFAULT now()
);

CREATE TABLE workflow_blobs (
    session_id UUID NOT NULL REFERENCES workflow_sessions (id) ON DELETE CASCADE,
    key        TEXT NOT NULL,
    data       BYTEA NOT NULL,
    PRIMARY KEY (session_id, key)
);

-- Parents first.
INSERT INTO labs (slug, domain, root_domain, allow_public_access, allow_public_ai_use, allow_domain_ai_use,
                  repo, bucket, created_at, updated_at)
SELECT lab_id, domain, root_domain, allow_public_access, allow_public_ai_use, allow_domain_ai_use,
       repo, bucket, created_at, updated_at
FROM labs_before_uuid;

INSERT INTO users (uid, email, root_domain, tier, home_lab_id, home_page, anthropic_key_set, anthropic_key_hint,
                   openai_key_set, openai_key_hint, gemini_key_set, gemini_key_hint, updated_at)
SELECT u.uid, u.email, u.root_domain, u.tier, l.id, u.home_page, u.anthropic_key_set, u.anthropic_key_hint,
       u.openai_key_set, u.openai_key_hint, u.gemini_key_set, u.gemini_key_hint, u.updated_at
FROM users_before_uuid u
LEFT JOIN labs l ON l.slug = u.home_lab_id;

INSERT INTO bisync_leases (lab_id, holder, expires_at)
SELECT l.id, b.holder, b.expires_at
FROM bisync_leases_before_uuid b
JOIN labs l ON l.slug = b.lab_id;

-- Workbenches from the names the old rows use: 'dev' and 'published' are those kinds, any other
-- name is the personal workbench of the user with that id. Sessions without a scope go to the
-- dev workbench of the only lab, when there is exactly one.
WITH only_lab AS (
    SELECT lab_id FROM labs_before_uuid WHERE (SELECT count(*) FROM labs_before_uuid) = 1
), used AS (
    SELECT lab_id, workbench_id FROM scenarios_before_uuid
    UNION SELECT lab_id, workbench_id FROM experiments_before_uuid
    UNION SELECT lab_id, workbench_id FROM workflow_sessions_before_uuid WHERE lab_id <> '' AND workbench_id <> ''
    UNION SELECT o.lab_id, 'dev' FROM only_lab o
          WHERE EXISTS (SELECT 1 FROM workflow_sessions_before_uuid WHERE lab_id = '' AND workbench_id = '')
)
INSERT INTO workbenches (lab_id, slug, kind, owner_user_id)
SELECT l.id, u.workbench_id,
       CASE u.workbench_id WHEN 'dev' THEN 'dev' WHEN 'published' THEN 'published' ELSE 'personal' END,
       CASE WHEN u.workbench_id IN ('dev', 'published') THEN NULL ELSE u.workbench_id END
FROM used u
JOIN labs l ON l.slug = u.lab_id;

INSERT INTO scenarios (workbench_id, slug, name, config_fingerprint, catalog_fingerprints, machine_count, metadata,
                       invalid, content_state, deployed_at, updated_at)
SELECT w.id, s.id, s.name, s.config_fingerprint, s.catalog_fingerprints, s.machine_count, s.metadata, s.invalid,
       CASE WHEN s.not_found THEN 'missing' ELSE 'ready' END, s.deployed_at, s.updated_at
FROM scenarios_before_uuid s
JOIN labs l ON l.slug = s.lab_id
JOIN workbenches w ON w.lab_id = l.id AND w.slug = s.workbench_id;

INSERT INTO experiments (scenario_id, slug, scenario_name_at_seed, config_fingerprint, catalog_fingerprints,
                         seed_count, status, content_missing, created_at)
SELECT sc.id, e.id, e.scenario_name, e.config_fingerprint, e.catalog_fingerprints, e.seed_count, e.status,
       e.content_missing OR e.not_found, e.created_at
FROM experiments_before_uuid e
JOIN labs l ON l.slug = e.lab_id
JOIN workbenches w ON w.lab_id = l.id AND w.slug = e.workbench_id
JOIN scenarios sc ON sc.workbench_id = w.id AND sc.slug = e.scenario_id;

INSERT INTO guest_links (lab_id, scenario_id, key, created_at)
SELECT l.id, sc.id, g.link ->> 'key', COALESCE((g.link ->> 'created_at')::timestamptz, now())
FROM labs_before_uuid old
CROSS JOIN LATERAL jsonb_array_elements(old.guest_links) AS g(link)
JOIN labs l ON l.slug = old.lab_id
JOIN workbenches w ON w.lab_id = l.id AND w.kind = 'published'
JOIN scenarios sc ON sc.workbench_id = w.id AND sc.slug = g.link ->> 'scenario';

WITH only_lab AS (
    SELECT lab_id FROM labs_before_uuid WHERE (SELECT count(*) FROM labs_before_uuid) = 1
)
INSERT INTO workflow_sessions (legacy_id, lab_id, workbench_id, scenario_id, experiment_id, principal_id, graph,
                               status, state, created_at, updated_at)
SELECT s.id, l.id, w.id, sc.id, e.id, s.principal_id, s.graph, s.status, s.state, s.created_at, s.updated_at
FROM workflow_sessions_before_uuid s
JOIN labs l ON l.slug = CASE WHEN s.lab_id = '' AND s.workbench_id = '' THEN (SELECT lab_id FROM only_lab)
                             ELSE s.lab_id END
JOIN workbenches w ON w.lab_id = l.id AND w.slug = CASE WHEN s.workbench_id = '' THEN 'dev' ELSE s.workbench_id END
LEFT JOIN scenarios sc ON sc.workbench_id = w.id AND sc.slug = s.scenario_id
LEFT JOIN experiments e ON e.scenario_id = sc.id AND e.slug = s.experiment_id;

INSERT INTO workflow_blobs (session_id, key, data)
SELECT s.id, b.key, b.data
FROM workflow_blobs_before_uuid b
JOIN workflow_sessions s ON s.legacy_id = b.session_id;

-- The session's side tables point at the new sessions.
ALTER TABLE workflow_checkpoints ADD COLUMN new_session_id UUID;
UPDATE workflow_checkpoints t SET new_session_id = s.id FROM workflow_sessions s WHERE s.legacy_id = t.session_id;
ALTER TABLE workflow_spans ADD COLUMN new_session_id UUID;
UPDATE workflow_spans t SET new_session_id = s.id FROM workflow_sessions s WHERE s.legacy_id = t.session_id;
ALTER TABLE workflow_revisions ADD COLUMN new_session_id UUID;
UPDATE workflow_revisions t SET new_session_id = s.id FROM workflow_sessions s WHERE s.legacy_id = t.session_id;
ALTER TABLE workflow_channels ADD COLUMN new_session_id UUID;
UPDATE workflow_channels t SET new_session_id = s.id FROM workflow_sessions s WHERE s.legacy_id = t.session_id;
ALTER TABLE workflow_messages ADD COLUMN new_session_id UUID;
UPDATE workflow_messages t SET new_session_id = s.id FROM workflow_sessions s WHERE s.legacy_id = t.session_id;

-- Every old row must have found its place before the old tables go.
DO $$
DECLARE
    checks TEXT[][] := ARRAY[
        ARRAY['labs', (SELECT count(*) FROM labs_before_uuid)::text, (SELECT count(*) FROM labs)::text],
        ARRAY['users', (SELECT count(*) FROM users_before_uuid)::text, (SELECT count(*) FROM users)::text],
        ARRAY['bisync_leases', (SELECT count(*) FROM bisync_leases_before_uuid)::text,
              (SELECT count(*) FROM bisync_leases)::text],
        ARRAY['scenarios', (SELECT count(*) FROM scenarios_before_uuid)::text, (SELECT count(*) FROM scenarios)::text],
        ARRAY['experiments', (SELECT count(*) FROM experiments_before_uuid)::text,
              (SELECT count(*) FROM experiments)::text],
        ARRAY['guest links', (SELECT count(*) FROM labs_before_uuid, jsonb_array_elements(guest_links))::text,
              (SELECT count(*) FROM guest_links)::text],
        ARRAY['workflow_sessions', (SELECT count(*) FROM workflow_sessions_before_uuid)::text,
              (SELECT count(*) FROM workflow_sessions)::text],
        ARRAY['workflow_blobs', (SELECT count(*) FROM workflow_blobs_before_uuid)::text,
              (SELECT count(*) FROM workflow_blobs)::text],
        ARRAY['workflow side rows',
              ((SELECT count(*) FROM workflow_checkpoints WHERE new_session_id IS NULL) +
               (SELECT count(*) FROM workflow_spans WHERE new_session_id IS NULL) +
               (SELECT count(*) FROM workflow_revisions WHERE new_session_id IS NULL) +
               (SELECT count(*) FROM workflow_channels WHERE new_session_id IS NULL) +
               (SELECT count(*) FROM workflow_messages WHERE new_session_id IS NULL))::text, '0']];
    i INT;
BEGIN
    FOR i IN 1 .. array_length(checks, 1) LOOP
        IF checks[i][2] <> checks[i][3] THEN
            RAISE EXCEPTION 'uuid migration: % of % old rows of % could not be copied',
                checks[i][2]::bigint - checks[i][3]::bigint, checks[i][2], checks[i][1];
        END IF;
    END LOOP;
END
$$;

ALTER TABLE workflow_checkpoints DROP COLUMN session_id;
ALTER TABLE workflow_checkpoints RENAME COLUMN new_session_id TO session_id;
ALTER TABLE workflow_checkpoints ALTER COLUMN session_id SET NOT NULL,
    ADD FOREIGN KEY (session_id) REFERENCES workflow_sessions (id) ON DELETE CASCADE;
ALTER TABLE workflow_spans DROP COLUMN session_id;
ALTER TABLE workflow_spans RENAME COLUMN new_session_id TO session_id;
ALTER TABLE workflow_spans ALTER COLUMN session_id SET NOT NULL,
    ADD FOREIGN KEY (session_id) REFERENCES workflow_sessions (id) ON DELETE CASCADE;
ALTER TABLE workflow_revisions DROP COLUMN session_id;
ALTER TABLE workflow_revisions RENAME COLUMN new_session_id TO session_id;
ALTER TABLE workflow_revisions ALTER COLUMN session_id SET NOT NULL,
    ADD FOREIGN KEY (session_id) REFERENCES workflow_sessions (id) ON DELETE CASCADE;
ALTER TABLE workflow_channels DROP COLUMN session_id;
ALTER TABLE workflow_channels RENAME COLUMN new_session_id TO session_id;
ALTER TABLE workflow_channels ALTER COLUMN session_id SET NOT NULL,
    ADD FOREIGN KEY (session_id) REFERENCES workflow_sessions (id) ON DELETE CASCADE;
ALTER TABLE workflow_messages DROP COLUMN session_id;
ALTER TABLE workflow_messages RENAME COLUMN new_session_id TO session_id;
ALTER TABLE workflow_messages ALTER COLUMN session_id SET NOT NULL,
    ADD FOREIGN KEY (session_id) REFERENCES workflow_sessions (id) ON DELETE CASCADE;
ALTER TABLE workflow_sessions DROP COLUMN legacy_id;

DROP TABLE workflow_blobs_before_uuid;
DROP TABLE workflow_sessions_before_uuid;
DROP TABLE experiments_before_uuid;
DROP TABLE scenarios_before_uuid;
DROP TABLE bisync_leases_before_uuid;
DROP TABLE users_before_uuid;
DROP TABLE labs_before_uuid;

-- +migrate Down
-- The text-keyed tables are not rebuilt.
SELECT 1;
