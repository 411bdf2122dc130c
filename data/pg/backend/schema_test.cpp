// The migrated schema's constraints and cascades, against the server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/status_matchers.h"
#include "data/pg/backend/database.h"
#include "data/pg/backend/errors.h"
#include "data/pg/pgtest/server.h"

namespace ot::backend {
namespace {

using ::ot::testing::IsOk;

// A lab with its two reserved workbenches, a user with a personal workbench, and one scenario.
constexpr std::string_view kRows = R"sql(
INSERT INTO labs (id, slug) VALUES ('00000000-0000-4000-8000-000000000001', 'acme');
INSERT INTO users (uid, home_lab_id) VALUES ('alice', '00000000-0000-4000-8000-000000000001');
INSERT INTO workbenches (id, lab_id, slug, kind, owner_user_id) VALUES
  ('00000000-0000-4000-8000-000000000011', '00000000-0000-4000-8000-000000000001', 'dev', 'dev', NULL),
  ('00000000-0000-4000-8000-000000000012', '00000000-0000-4000-8000-000000000001', 'published', 'published', NULL),
  ('00000000-0000-4000-8000-000000000013', '00000000-0000-4000-8000-000000000001', 'alice', 'personal', 'alice');
INSERT INTO scenarios (id, workbench_id, slug) VALUES
  ('00000000-0000-4000-8000-000000000021', '00000000-0000-4000-8000-000000000012', 'shop');
)sql";

// These ids repeat the ones in kRows and carry their SQL quotes, so they can be spliced straight
// into a statement.
constexpr std::string_view kLab = "'00000000-0000-4000-8000-000000000001'";
constexpr std::string_view kDev = "'00000000-0000-4000-8000-000000000011'";
constexpr std::string_view kPublished = "'00000000-0000-4000-8000-000000000012'";
constexpr std::string_view kShop = "'00000000-0000-4000-8000-000000000021'";

// Each call gets a fresh database, so the tests can't see each other's rows. A failed open gives
// nullptr, which the caller has to check before using the result.
std::shared_ptr<Database> OpenWithRows() {
  log::Logger quiet([](std::string_view) {});
  OpenOptions options;
  options.logger = &quiet;
  auto db = Database::OpenWithDial(Context::Background(), pgtest::Shared().FreshDatabase(), "local", options);
  EXPECT_THAT(db, IsOk());
  if (!db.ok()) return nullptr;
  // EXPECT is used because gtest's ASSERT macros return without a value and so don't compile in a
  // function that returns one. The rows go in parents first: the lab, then the user and
  // workbenches that refer to it, then the scenario.
  EXPECT_THAT((*db)->Exec(Context::Background(), kRows), IsOk());
  return *db;
}

// Needed because a std::string and a std::string_view can't be joined with +.
std::string S(std::string_view a) { return std::string(a); }

TEST(Schema, ConstraintsRefuseWhatTheRecordsForbid) {
  auto db = OpenWithRows();
  ASSERT_NE(db, nullptr);
  struct Case {
    std::string name;
    std::string sql;       // run in a transaction of its own, rolled back after
    std::string sqlstate;  // "" when it must succeed
  };
  // Takes whole parenthesized rows and leaves the other columns to their defaults, so a refusal
  // comes from the slug alone.
  const std::string lab = "INSERT INTO labs (slug) VALUES ";
  // Already opens the parenthesis and fills in the lab; a case adds the slug, kind and owner and
  // closes it, as in "'dev', 'dev', NULL)".
  const std::string bench = "INSERT INTO workbenches (lab_id, slug, kind, owner_user_id) VALUES (" + S(kLab) + ", ";
  // Takes whole rows, so one case can insert two tokens in a single statement. The hash is written
  // '\\x01' in C++, which reaches the server as '\x01', a single byte in bytea hex form.
  const std::string token = "INSERT INTO api_tokens (id, hash, user_id, created_at) VALUES ";
  // In PostgreSQL 23514 is a failed check, 23505 a duplicate key and 23503 a broken foreign key.
  // Several cases come in pairs around a limit: a slug of 63 characters passes and one of 64
  // fails; a hash may return once its first token is revoked, but not while both are active. The
  // UPDATE and DELETE cases need the rows of kRows, since a statement that touches no row would
  // succeed. The user case deletes alice's workbench first, so that her token is what holds her
  // back.
  const Case cases[] = {
      {"lab slug admin", lab + "('admin')", "23514"},
      {"lab slug gallery", lab + "('gallery')", "23514"},
      {"lab slug of 64 characters", lab + "('" + std::string(64, 'a') + "')", "23514"},
      {"lab slug of 63 characters", lab + "('" + std::string(63, 'a') + "')", ""},
      {"lab slug with a capital", lab + "('Acme2')", "23514"},
      {"lab slug with a double hyphen", lab + "('a--b')", "23514"},
      {"lab slug twice", lab + "('acme')", "23505"},
      {"lab pending slug refused", "UPDATE labs SET pending_slug = 'Bad Slug'", "23514"},
      {"lab content state unknown", "UPDATE labs SET content_state = 'gone'", "23514"},
      {"lab lifecycle state unknown", "UPDATE labs SET lifecycle_state = 'paused'", "23514"},
      {"dev workbench slugged devs", bench + "'devs', 'dev', NULL)", "23514"},
      {"a second dev workbench", bench + "'dev', 'dev', NULL)", "23505"},
      {"personal workbench without owner", bench + "'mine', 'personal', NULL)", "23514"},
      {"dev workbench with owner", "UPDATE workbenches SET owner_user_id = 'alice' WHERE slug = 'dev'", "23514"},
      {"personal workbench of base-32 groups", bench + "'abcdefgh-ijklmnop-qrstuvwx-yz234567', 'personal', 'alice')",
       "23514"},
      {"personal workbench of a user", bench + "'alice-2', 'personal', 'alice')", ""},
      {"personal workbench of nobody", bench + "'bob', 'personal', 'bob')", "23503"},
      {"experiment status paused",
       "INSERT INTO experiments (scenario_id, slug, status) VALUES (" + S(kShop) + ", 'e', 'paused')", "23514"},
      {"two experiments with one slug",
       "INSERT INTO experiments (scenario_id, slug) VALUES (" + S(kShop) + ", 'e'), (" + S(kShop) + ", 'e')", "23505"},
      {"session paused",
       "INSERT INTO workflow_sessions (lab_id, workbench_id, principal_id, principal_tier, graph, graph_version, "
       "status) VALUES (" +
           S(kLab) + ", " + S(kDev) + ", 'dev', 'free', 'g', 1, 'paused')",
       ""},
      {"session control unknown",
       "INSERT INTO workflow_sessions (lab_id, workbench_id, principal_id, principal_tier, graph, graph_version, "
       "requested_control) VALUES (" +
           S(kLab) + ", " + S(kDev) + ", 'dev', 'free', 'g', 1, 'stop')",
       "23514"},
      {"two active tokens with one hash", token + "('t1', '\\x01', 'alice', now()), ('t2', '\\x01', 'alice', now())",
       "23505"},
      {"a token again after revocation",
       token + "('t1', '\\x01', 'alice', now()); UPDATE api_tokens SET revoked_at = now() WHERE id = 't1'; " + token +
           "('t2', '\\x01', 'alice', now())",
       ""},
      {"a token of nobody", token + "('t1', '\\x01', 'nobody', now())", "23503"},
      {"deleting a user holding tokens",
       token + "('t1', '\\x01', 'alice', now()); DELETE FROM workbenches "
               "WHERE owner_user_id = 'alice'; DELETE FROM users",
       "23503"},
      {"deleting a home lab", "DELETE FROM labs", "23503"},
  };
  const Context ctx = Context::Background();
  for (const Case& c : cases) {
    // A failed statement aborts its transaction, and a successful one leaves rows behind. With a
    // transaction for each case neither reaches the next, which is why several cases can reuse the
    // token id 't1'.
    auto tx = db->Begin(ctx);
    ASSERT_THAT(tx, IsOk());
    // The SQL may hold several statements, and the first to fail decides the result. Nothing is
    // committed, so only constraints checked at the statement itself show up here, not ones
    // deferred to commit.
    auto done = tx->Exec(ctx, c.sql);
    if (c.sqlstate.empty()) {
      EXPECT_THAT(done, IsOk()) << c.name;
    } else {
      EXPECT_FALSE(done.ok()) << c.name;
      // EXPECT_FALSE doesn't stop the test, so this guard keeps error() from being read on a
      // statement that unexpectedly succeeded.
      if (!done.ok()) {
        EXPECT_EQ(SqlState(done.error()), c.sqlstate) << c.name << ": " << done.error().message();
      }
    }
    // The server accepts a rollback in an aborted transaction too, so this must succeed after the
    // refused cases as well.
    EXPECT_THAT(tx->Rollback(ctx), IsOk());
  }
}

TEST(Schema, DefaultsAndCascades) {
  auto db = OpenWithRows();
  ASSERT_NE(db, nullptr);
  const Context ctx = Context::Background();
  // Gives the first column of the row as text, which is why counts below are compared with strings
  // such as "1". A failed query is reported and yields "?", which matches none of the expected
  // values.
  auto one = [&](std::string_view sql) {
    auto row = db->QueryRow(ctx, sql);
    EXPECT_THAT(row, IsOk()) << sql;
    return row.ok() ? row->Text(0) : std::string("?");
  };
  // The id is fixed so that the session below can refer to this experiment; the status is left out
  // to bring in its default.
  ASSERT_THAT(db->Exec(ctx,
                       "INSERT INTO experiments (id, scenario_id, slug) VALUES "
                       "('00000000-0000-4000-8000-000000000031', " +
                           S(kShop) + ", 'default')"),
              IsOk());
  EXPECT_EQ(one("SELECT status FROM experiments"), "ready");
  // This session refers to both the scenario and the experiment, so the two deletions below can
  // each be seen to act on it.
  ASSERT_THAT(db->Exec(ctx,
                       "INSERT INTO workflow_sessions (lab_id, workbench_id, scenario_id, experiment_id, "
                       "principal_id, principal_tier, graph, graph_version) VALUES (" +
                           S(kLab) + ", " + S(kPublished) + ", " + S(kShop) +
                           ", '00000000-0000-4000-8000-000000000031', 'dev', 'free', 'g', 1)"),
              IsOk());
  EXPECT_EQ(one("SELECT status FROM workflow_sessions"), "running");
  ASSERT_THAT(db->Exec(ctx, "INSERT INTO guest_links (lab_id, scenario_id, key) VALUES (" + S(kLab) + ", " + S(kShop) +
                                ", 'k1')"),
              IsOk());

  // Deleting the experiment keeps its session, without the experiment.
  ASSERT_THAT(db->Exec(ctx, "DELETE FROM experiments"), IsOk());
  // The count covers two things at once: it would be 0 if the session had been deleted with the
  // experiment, and also if the session had kept its experiment_id.
  EXPECT_EQ(one("SELECT count(*) FROM workflow_sessions WHERE experiment_id IS NULL"), "1");

  // Deleting the scenario takes its experiments, guest links and sessions.
  ASSERT_THAT(db->Exec(ctx, "INSERT INTO experiments (scenario_id, slug) VALUES (" + S(kShop) + ", 'again')"), IsOk());
  // The earlier delete had emptied the experiments table. The row 'again' fills it once more, so
  // the zero below shows a cascade and not a table that was empty anyway.
  ASSERT_THAT(db->Exec(ctx, "DELETE FROM scenarios WHERE id = " + S(kShop)), IsOk());
  EXPECT_EQ(one("SELECT count(*) FROM experiments"), "0");
  EXPECT_EQ(one("SELECT count(*) FROM guest_links"), "0");
  // The session outlived its experiment but still held its scenario_id, and through that it goes
  // now.
  EXPECT_EQ(one("SELECT count(*) FROM workflow_sessions"), "0");

  // Deleting the lab (once no user's home) takes its workbenches and lease.
  ASSERT_THAT(db->Exec(ctx, "UPDATE users SET home_lab_id = NULL; INSERT INTO bisync_leases VALUES (" + S(kLab) +
                                ", 'h', now()); DELETE FROM workbenches WHERE kind = 'personal'; DELETE FROM labs"),
              IsOk());
  // The personal workbench was deleted by hand, so the two that the lab's own deletion had to
  // remove are 'dev' and 'published'. Clearing home_lab_id came first because a user's home lab
  // can't be deleted, as the 23503 case above shows.
  EXPECT_EQ(one("SELECT count(*) FROM workbenches"), "0");
  // The lease was inserted just before the lab was deleted, so only the cascade can have removed
  // it.
  EXPECT_EQ(one("SELECT count(*) FROM bisync_leases"), "0");
}

}  // namespace
}  // namespace ot::backend
