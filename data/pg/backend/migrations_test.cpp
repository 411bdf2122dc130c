// Migrations against a real server: a fresh schema, a current one, one stopped part way, and
// the runs that must fail before applying anything.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/testing/golden.h"
#include "base/testing/status_matchers.h"
#include "data/pg/backend/catalog_dump_test.h"
#include "data/pg/backend/database.h"
#include "data/pg/backend/errors.h"
#include "data/pg/pgtest/server.h"

namespace ot::backend {
namespace {

using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;
using ::testing::HasSubstr;

// The version of the newest carried file, checked against the parsed list further down. Adding a
// migration moves this value and also the expected count of 17 in two tests.
constexpr int64_t kLatest = 20261205120000;

// Collects the lines a logger writes.
struct Lines {
  // Held while a line is added; the tests read the list without it, after the open call has
  // returned.
  std::mutex mutex;
  std::vector<std::string> lines;
  // The callback captures this, so the object must stay where it is and outlive whatever logs
  // through it. As the last member, the logger is built after the mutex and the list and destroyed
  // before them.
  log::Logger logger{[this](std::string_view line) {
    std::lock_guard lock(mutex);
    lines.emplace_back(line);
  }};
};

// Only the logger's address is handed over, so the caller declares `lines` before the database
// handle, which is then destroyed first.
Result<std::shared_ptr<Database>> OpenLogged(const std::string& url, std::string_view ns, Lines& lines) {
  OpenOptions options;
  options.logger = &lines.logger;
  return Database::OpenWithDial(Context::Background(), url, ns, options);
}

// Gives -1 when the query fails or its value cannot be read. No count(*) can equal that, so the
// caller's comparison fails as well and the test goes on.
int64_t Count(Database& db, std::string_view sql) {
  auto row = db.QueryRow(Context::Background(), sql);
  EXPECT_THAT(row, IsOk());
  return row ? row->Int64(0).value_or(-1) : -1;
}

// Opens the same database twice: the first open has 17 files to apply and logs one line, the
// second finds nothing pending and must stay silent.
TEST(Migrations, FreshSchemaGetsAllVersionsAndLogsOnce) {
  const std::string url = pgtest::Shared().FreshDatabase();
  Lines lines;
  auto db = OpenLogged(url, "local", lines);
  ASSERT_THAT(db, IsOk());
  EXPECT_EQ((*db)->Schema(), "ot_local");
  // The bound on version_id leaves out the row of version 0 that is made together with the table.
  EXPECT_EQ(Count(**db, "SELECT count(*) FROM goose_db_version WHERE version_id > 0 AND is_applied"), 17);
  auto version = (*db)->Version(Context::Background());
  ASSERT_THAT(version, IsOk());
  EXPECT_EQ(*version, kLatest);
  // An ASSERT, since the next check indexes the first line.
  ASSERT_EQ(lines.lines.size(), 1u);
  EXPECT_THAT(lines.lines[0], HasSubstr("INFO postgres: migrations applied schema=ot_local count=17"));
  EXPECT_EQ(Count(**db,
                  "SELECT count(*) FROM information_schema.tables WHERE table_schema = 'ot_local' "
                  "AND table_name LIKE '%before_uuid'"),
            0);
  (*db)->Close();

  // A collector of its own, so the line logged by the first open cannot hide or fake one from the
  // second.
  Lines again;
  auto second = OpenLogged(url, "local", again);
  ASSERT_THAT(second, IsOk());
  EXPECT_TRUE(again.lines.empty());
  // Still 17: a second run must not record a version again.
  EXPECT_EQ(Count(**second, "SELECT count(*) FROM goose_db_version WHERE version_id > 0"), 17);
}

}  // namespace
}  // namespace ot::backend

namespace ot::backend {
namespace {

// A connection of its own to the database at `url`, inside `schema`.
std::unique_ptr<Conn> Connect(const std::string& url, const std::string& schema) {
  auto config = ParseConnConfig(url);
  EXPECT_TRUE(config.ok());
  // The search path is set as the session starts because Migrate expects it. PostgreSQL accepts a
  // path naming a schema that does not exist yet, so this works before the first migration has
  // created it.
  auto conn = Conn::Connect(Context::Background(), config->options, nullptr,
                            "SET search_path TO \"" + schema + "\"; SET TimeZone = 'UTC'");
  EXPECT_TRUE(conn.ok()) << (conn.ok() ? "" : conn.error().message());
  // Null marks a failed connect. The EXPECT above records the failure but does not stop the test.
  return conn.ok() ? std::move(*conn) : nullptr;
}

// A parse failure is recorded here and yields an empty list.
std::vector<Migration> Carried() {
  auto carried = CarriedMigrations();
  EXPECT_TRUE(carried.ok());
  return carried.ok() ? *carried : std::vector<Migration>{};
}

TEST(Migrations, CarriedFilesAreTheSeventeenInOrder) {
  const std::vector<Migration> carried = Carried();
  ASSERT_EQ(carried.size(), 17u);
  EXPECT_EQ(carried.front().name, "00001_initial_schema.sql");
  // Index 6 is the UUID migration, so first(6) in the legacy-row tests stops just before it. A
  // file inserted ahead of it would shift that boundary.
  EXPECT_EQ(carried[6].name, "20260803163000_uuid_laboratory_hierarchy.sql");
  EXPECT_EQ(carried.back().version, kLatest);
  // Down text left inside an up section would be run as part of the migration.
  for (const Migration& m : carried) EXPECT_EQ(m.up.find("+migrate Down"), std::string::npos) << m.name;
}

TEST(Migrations, ParsingRefusesBadFiles) {
  struct Case {
    std::vector<MigrationFile> files;
    std::string want;
  };
  // In order: a name with no leading version, a file with no up marker, and two names whose
  // versions differ as text but not as numbers, "00001" and "1" both being 1.
  const Case cases[] = {
      {{{"first.sql", "-- +migrate Up\nSELECT 1;"}}, "migration file \"first.sql\": want <version>_<description>.sql"},
      {{{"00001_a.sql", "SELECT 1;"}}, "migration file \"00001_a.sql\": no up section"},
      {{{"00001_a.sql", "-- +migrate Up\n"}, {"1_b.sql", "-- +migrate Up\n"}},
       "migration files \"00001_a.sql\" and \"1_b.sql\" share version 1"},
  };
  for (const Case& c : cases) EXPECT_THAT(ParseMigrations(c.files), StatusIs(c.want));
}

TEST(Migrations, TheMigratedSchemaMatchesTheGoldenDump) {
  auto db = Database::OpenWithDial(Context::Background(), pgtest::Shared().FreshDatabase(), "golden", {});
  ASSERT_THAT(db, IsOk());
  const std::string dump = CatalogDump(**db);
  // Checked apart from the golden file, so a leftover table fails the test even if the golden file
  // was regenerated with it.
  EXPECT_EQ(dump.find("before_uuid"), std::string::npos);
  ot::testing::ExpectGolden(std::string(OT_TESTDATA_DIR) + "/schema.golden", dump);
}

// Compares every partial start with a schema built in one go, which shows that stopping between
// two files does not change the end result.
TEST(Migrations, ADatabaseStoppedAtAnyVersionEndsInTheFinalSchema) {
  const std::vector<Migration> carried = Carried();
  pgtest::Server& server = pgtest::Shared();
  // The reference uses the same namespace as the loop, so schema names inside the two dumps cannot
  // differ.
  auto fresh = Database::OpenWithDial(Context::Background(), server.FreshDatabase(), "local", {});
  ASSERT_THAT(fresh, IsOk());
  const std::string want = CatalogDump(**fresh);
  log::Logger quiet([](std::string_view) {});
  // With 17 files, k runs from 1 to 16. Zero would repeat the fresh case, and 17 would leave the
  // open below nothing to apply.
  for (size_t k = 1; k < carried.size(); ++k) {
    SCOPED_TRACE("stopped after " + carried[k - 1].name);
    // Each round needs a new database, since the previous one has already been brought to the last
    // version.
    const std::string url = server.FreshDatabase();
    auto conn = Connect(url, "ot_local");
    ASSERT_NE(conn, nullptr);
    // Stops the schema after k files through a bare connection; the open below then applies the
    // rest.
    auto first = Migrate(Context::Background(), *conn, "ot_local", std::span(carried).first(k), quiet);
    ASSERT_THAT(first, IsOk());
    EXPECT_EQ(*first, static_cast<int>(k));
    OpenOptions options;
    options.logger = &quiet;
    auto db = Database::OpenWithDial(Context::Background(), url, "local", options);
    ASSERT_THAT(db, IsOk());
    EXPECT_EQ(CatalogDump(**db), want);
  }
}

TEST(Migrations, OutOfOrderAndUnknownVersionsFailBeforeApplyingAnything) {
  const std::vector<Migration> carried = Carried();
  log::Logger quiet([](std::string_view) {});
  struct Case {
    std::string name;
    std::string setup;  // run after the first three migrations
    std::string want;
  };
  // After three files the table holds versions 0 to 3. Deleting 2 leaves a gap under the highest
  // applied version, 3. The inserted 20991231000000 lies above the newest carried version, so it
  // matches no file.
  const Case cases[] = {
      {"lower version missing", "DELETE FROM goose_db_version WHERE version_id = 2",
       "missing migration 00002_scenarios.sql: version 2 is below the applied version 3"},
      {"unknown version", "INSERT INTO goose_db_version (version_id, is_applied) VALUES (20991231000000, true)",
       "the database holds migration version 20991231000000, which this build does not know"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string url = pgtest::Shared().FreshDatabase();
    auto conn = Connect(url, "ot_local");
    ASSERT_NE(conn, nullptr);
    ASSERT_THAT(Migrate(Context::Background(), *conn, "ot_local", std::span(carried).first(3), quiet), IsOk());
    ASSERT_THAT(conn->ExecScript(Context::Background(), c.setup), IsOk());
    // The count is 3 rows in the first case and 5 in the second; an equal count afterwards shows
    // that the failed run recorded no version.
    auto before = conn->Exec(Context::Background(), "SELECT count(*) FROM goose_db_version", {});
    EXPECT_THAT(Migrate(Context::Background(), *conn, "ot_local", carried, quiet),
                StatusIs("postgres: migrating schema \"ot_local\": " + c.want));
    auto after = conn->Exec(Context::Background(), "SELECT count(*) FROM goose_db_version", {});
    EXPECT_EQ(before->rows[0].Text(0), after->rows[0].Text(0));
    // to_regclass gives null for a table it cannot find on the search path, so "t" means the table
    // is absent.
    auto tables = conn->Exec(Context::Background(), "SELECT to_regclass('workflow_sessions') IS NULL", {});
    EXPECT_EQ(tables->rows[0].Text(0), "t");  // version 4 was not applied
  }
}

// The third file creates a table and then fails, which tests that a file's statements and its
// version row stand or fall together.
TEST(Migrations, AFailingFileLeavesTheLastCommittedVersionAndARerunCompletes) {
  const std::vector<MigrationFile> broken = {
      {"00001_one.sql", "-- +migrate Up\nCREATE TABLE one (id INT);\n"},
      {"00002_two.sql", "-- +migrate Up\nCREATE TABLE two (id INT);\n"},
      {"00003_three.sql", "-- +migrate Up\nCREATE TABLE three (id INT);\nSELECT * FROM missing_table;\n"},
  };
  // Only the text of the third file changes. Its name, and so its version 3, stays the same, as in
  // a real repair of a file that never committed.
  std::vector<MigrationFile> mended = broken;
  mended[2].text = "-- +migrate Up\nCREATE TABLE three (id INT);\n";
  log::Logger quiet([](std::string_view) {});
  const std::string url = pgtest::Shared().FreshDatabase();
  auto conn = Connect(url, "ot_custom");
  ASSERT_NE(conn, nullptr);
  auto failing = ParseMigrations(broken);
  ASSERT_THAT(failing, IsOk());
  EXPECT_THAT(Migrate(Context::Background(), *conn, "ot_custom", *failing, quiet),
              StatusIs(HasSubstr("postgres: migrating schema \"ot_custom\": 00003_three.sql: ERROR: relation "
                                 "\"missing_table\" does not exist (SQLSTATE 42P01)")));
  auto version = AppliedVersion(Context::Background(), *conn);
  ASSERT_THAT(version, IsOk());
  EXPECT_EQ(*version, 2);
  // The CREATE TABLE before the failing statement succeeded, so the table's absence shows that the
  // transaction was rolled back.
  auto three = conn->Exec(Context::Background(), "SELECT to_regclass('three') IS NULL", {});
  EXPECT_EQ(three->rows[0].Text(0), "t");
  // The failed run released its lock.
  auto lock = conn->Exec(Context::Background(), "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory'", {});
  // A session advisory lock outlives a rollback and the connection is still open, so only an
  // explicit release gives 0. pg_locks covers the whole server, so another session's advisory lock
  // would be counted too.
  EXPECT_EQ(lock->rows[0].Text(0), "0");

  auto fixed = ParseMigrations(mended);
  auto rerun = Migrate(Context::Background(), *conn, "ot_custom", *fixed, quiet);
  ASSERT_THAT(rerun, IsOk());
  // Versions 1 and 2 were committed by the failed run, so just the third file is left.
  EXPECT_EQ(*rerun, 1);
  EXPECT_EQ(*AppliedVersion(Context::Background(), *conn), 3);
}

TEST(Migrations, AFailedOpenClosesEverything) {
  // A schema holding a version this build does not know makes Open fail after it connected.
  const std::string url = pgtest::Shared().FreshDatabase();
  // The handle is a temporary that ends with this statement; the open only serves to build a fully
  // migrated schema.
  ASSERT_THAT(Database::OpenWithDial(Context::Background(), url, "local", {}), IsOk());
  // Takes what lies between the last slash and the question mark. With the slash at index 6 and
  // the mark at 10, it takes 3 characters from index 7. Without a mark the length is huge and
  // substr stops at the end of the string.
  const std::string db_name = url.substr(url.rfind('/') + 1, url.find('?') - url.rfind('/') - 1);
  // The table name carries its schema, so the insert does not depend on a search path.
  ASSERT_THAT(pgtest::Shared().Exec(db_name,
                                    "INSERT INTO ot_local.goose_db_version (version_id, is_applied) "
                                    "VALUES (20991231000000, true)"),
              IsOk());
  // Counts the other sessions on this database. The probe leaves itself out by its backend pid,
  // and its connection closes when the lambda returns.
  auto connections = [&] {
    auto conn = Connect(url, "ot_local");
    auto n = conn->Exec(Context::Background(),
                        "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                        "AND pid <> pg_backend_pid()",
                        {});
    return n->rows[0].Text(0);
  };
  // Read before the failing open and compared afterwards, so threads that were already running do
  // not matter.
  const int relays_before = Relay::LiveThreads();
  EXPECT_THAT(Database::OpenWithDial(Context::Background(), url, "local", {}),
              StatusIs(HasSubstr("which this build does not know")));
  EXPECT_EQ(connections(), "0");
  EXPECT_EQ(Relay::LiveThreads(), relays_before);
}

}  // namespace
}  // namespace ot::backend

namespace ot::backend {
namespace {

// Legacy rows of versions 1 to 6, as the text-keyed tables held them.
constexpr std::string_view kLegacyRows = R"sql(
INSERT INTO labs (lab_id, domain, guest_links) VALUES
  ('acme', 'acme.example', '[{"key": "guest-key-1", "scenario": "shop"}]');
INSERT INTO users (uid, email, home_lab_id) VALUES ('alice', 'alice@acme.example', 'acme');
INSERT INTO bisync_leases (lab_id, holder, expires_at) VALUES ('acme', 'host-1', '2026-01-01 00:00:00+00');
INSERT INTO scenarios (lab_id, workbench_id, id, name, not_found) VALUES
  ('acme', 'published', 'shop', 'Shop', false),
  ('acme', 'dev', 'draft', 'Draft', true),
  ('acme', 'alice', 'mine', 'Mine', false);
INSERT INTO experiments (lab_id, workbench_id, scenario_id, id, scenario_name, seed_count, status) VALUES
  ('acme', 'published', 'shop', 'default', 'Shop', 100, ''),
  ('acme', 'alice', 'mine', 'trial', 'Mine', 7, 'running');
INSERT INTO workflow_sessions (id, lab_id, workbench_id, scenario_id, principal_id) VALUES
  ('s-scoped', 'acme', 'published', 'shop', 'alice'),
  ('s-unscoped', '', '', '', 'dev');
INSERT INTO workflow_messages (session_id, seq, message) VALUES ('s-scoped', 1, '{}');
)sql";

TEST(Migrations, TheUuidMigrationCopiesTheLegacyRows) {
  const std::vector<Migration> carried = Carried();
  log::Logger quiet([](std::string_view) {});
  const std::string url = pgtest::Shared().FreshDatabase();
  auto conn = Connect(url, "ot_local");
  ASSERT_NE(conn, nullptr);
  // Stops after the sixth file, while the tables still have the text keys that kLegacyRows fills.
  ASSERT_THAT(Migrate(Context::Background(), *conn, "ot_local", std::span(carried).first(6), quiet), IsOk());
  ASSERT_THAT(conn->ExecScript(Context::Background(), kLegacyRows), IsOk());
  // The full list is passed; the six recorded versions are skipped and the UUID migration meets
  // the legacy rows.
  ASSERT_THAT(Migrate(Context::Background(), *conn, "ot_local", carried, quiet), IsOk());

  // Flattens a result into one string, with a comma between columns and a semicolon after each
  // row: one row of two columns reads "a,b;", and no rows give an empty string.
  auto text = [&](std::string_view sql) {
    auto out = conn->ExecScript(Context::Background(), sql);
    EXPECT_THAT(out, IsOk()) << sql;
    std::string joined;
    if (!out.ok()) return joined;
    for (const Row& row : out->rows) {
      for (size_t i = 0; i < row.size(); ++i) joined += (i ? "," : "") + row.Text(i);
      joined += ";";
    }
    return joined;
  };
  EXPECT_EQ(text("SELECT slug, domain FROM labs"), "acme,acme.example;");
  // The join goes through labs.id, so it finds alice only if her home lab was rewritten from the
  // text 'acme' to the lab's new id.
  EXPECT_EQ(text("SELECT u.uid FROM users u JOIN labs l ON l.id = u.home_lab_id"), "alice;");
  EXPECT_EQ(text("SELECT holder FROM bisync_leases"), "host-1;");
  // kLegacyRows inserts no workbench row; the three expected match the workbench_id texts it uses.
  // 'alice' is also a user's uid and becomes a personal workbench with that owner, while the other
  // two have a null owner, shown as a hyphen.
  EXPECT_EQ(text("SELECT slug, kind, coalesce(owner_user_id, '-') FROM workbenches ORDER BY slug"),
            "alice,personal,alice;dev,dev,-;published,published,-;");
  // not_found turns into content_state: true for draft gives missing, false gives ready. Rows are
  // sorted by scenario slug, the second column printed.
  EXPECT_EQ(text("SELECT w.slug, s.slug, s.content_state FROM scenarios s JOIN workbenches w ON w.id = s.workbench_id "
                 "ORDER BY s.slug"),
            "dev,draft,missing;alice,mine,ready;published,shop,ready;");
  // An empty legacy status becomes ready, while running is carried over.
  EXPECT_EQ(text("SELECT e.slug, e.seed_count, e.status FROM experiments e ORDER BY e.slug"),
            "default,0,ready;trial,7,running;");
  // The link was an element of the JSON array in labs.guest_links; it must now be a row of its own
  // that points at the scenario's new id.
  EXPECT_EQ(text("SELECT g.key, s.slug FROM guest_links g JOIN scenarios s ON s.id = g.scenario_id"),
            "guest-key-1,shop;");
  EXPECT_EQ(text("SELECT count(*) FROM information_schema.tables WHERE table_schema = 'ot_local' "
                 "AND table_name LIKE '%before_uuid'"),
            "0;");
}

TEST(Migrations, TheUuidMigrationFailsRatherThanDropRowsItCannotPlace) {
  const std::vector<Migration> carried = Carried();
  log::Logger quiet([](std::string_view) {});
  const std::string url = pgtest::Shared().FreshDatabase();
  auto conn = Connect(url, "ot_local");
  ASSERT_NE(conn, nullptr);
  ASSERT_THAT(Migrate(Context::Background(), *conn, "ot_local", std::span(carried).first(6), quiet), IsOk());
  // A guest link naming no published scenario, and a session without a scope while two labs exist.
  ASSERT_THAT(conn->ExecScript(Context::Background(),
                               "INSERT INTO labs (lab_id, guest_links) VALUES ('one', '[{\"key\": \"k\", "
                               "\"scenario\": \"gone\"}]'), ('two', '[]');"),
              IsOk());
  // The link names scenario "gone", which has no row, so the one old link cannot be placed and the
  // whole file fails.
  EXPECT_THAT(Migrate(Context::Background(), *conn, "ot_local", carried, quiet),
              StatusIs(HasSubstr("uuid migration: 1 of 1 old rows of guest links could not be copied")));
  // The version of the sixth file: the failed seventh recorded nothing.
  EXPECT_EQ(*AppliedVersion(Context::Background(), *conn), 20260730120000);
  // The query still uses the lab_id column, so it also shows that the old table layout came back
  // with the rollback.
  auto kept = conn->ExecScript(Context::Background(), "SELECT count(*) FROM labs WHERE lab_id IN ('one', 'two')");
  ASSERT_THAT(kept, IsOk());
  EXPECT_EQ(kept->rows[0].Text(0), "2");

  // Emptying the links lets the next run get past the first obstacle. The new session names no
  // lab, and with two labs there is no single one to assign; the copying test has an unscoped
  // session too, but one lab, and succeeds.
  ASSERT_THAT(conn->ExecScript(Context::Background(),
                               "UPDATE labs SET guest_links = '[]'; INSERT INTO workflow_sessions (id) VALUES ('s');"),
              IsOk());
  EXPECT_THAT(Migrate(Context::Background(), *conn, "ot_local", carried, quiet),
              StatusIs(HasSubstr("uuid migration: 1 of 1 old rows of workflow_sessions could not be copied")));
}

}  // namespace
}  // namespace ot::backend
