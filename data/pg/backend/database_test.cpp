// Opening the database against a real server: its errors, the pool's connections inside the
// schema, deadlines, credentials and the schema operations.
#include "data/pg/backend/database.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <latch>
#include <thread>

#include "base/testing/status_matchers.h"
#include "data/pg/backend/errors.h"
#include "data/pg/backend/namespace.h"
#include "data/pg/pgtest/server.h"

namespace ot::backend {
namespace {

using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;
using ::testing::HasSubstr;
using ::testing::Not;

std::shared_ptr<Database> MustOpen(const std::string& url, std::string_view ns = "local") {
  log::Logger quiet([](std::string_view) {});
  OpenOptions options;
  options.logger = &quiet;
  auto db = Database::OpenWithDial(Context::Background(), url, ns, options);
  EXPECT_THAT(db, IsOk());
  return db.ok() ? *db : nullptr;
}

std::string DatabaseName(const std::string& url) {
  const size_t slash = url.rfind('/');
  return url.substr(slash + 1, url.find('?') - slash - 1);
}

TEST(Open, FailsWithItsOwnTextsBeforeTouchingTheServer) {
  // Port 1 on loopback refuses connections: a namespace error proves nothing was dialled.
  const std::string unreachable = "postgres://postgres@127.0.0.1:1/none?sslmode=disable&connect_timeout=2";
  const std::string reason = "(want lowercase [a-z0-9-], 1-31 chars)";
  struct Case {
    std::string url;
    std::string ns;
    std::string want;
  };
  const Case cases[] = {
      {unreachable, "Team", "postgres: invalid store namespace \"Team\" " + reason},
      {unreachable, "-a", "postgres: invalid store namespace \"-a\" " + reason},
      {unreachable, "a_b", "postgres: invalid store namespace \"a_b\" " + reason},
      {unreachable, std::string(32, 'n'),
       "postgres: invalid store namespace \"" + std::string(32, 'n') + "\" " + reason},
      {"", "local", "postgres: empty connection string (set DATABASE_URL)"},
      {"postgres://h/db?pool_max_conns=x", "local",
       "postgres: parsing connection string: invalid pool_max_conns \"x\": want a whole number of at least 1"},
      {"host=h nonsense=1", "local", "postgres: parsing connection string: invalid connection option \"nonsense\""},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(Database::OpenWithDial(Context::Background(), c.url, c.ns, {}), StatusIs(c.want)) << c.url;
  }
  EXPECT_THAT(Database::OpenWithDial(Context::Background(), unreachable, "local", {}),
              StatusIs(HasSubstr("postgres: connecting: ")));
}

TEST(Open, ARoleThatMayNotCreateTheSchemaGetsTheCreatingText) {
  pgtest::Server& server = pgtest::Shared();
  const std::string url = server.FreshDatabase();
  const std::string name = DatabaseName(url);
  ASSERT_THAT(server.Exec(name, "CREATE ROLE ot_weak_" + name + " LOGIN"), IsOk());
  const std::string weak =
      "postgres://ot_weak_" + name + "@127.0.0.1:" + std::to_string(server.port()) + "/" + name + "?sslmode=disable";
  EXPECT_THAT(Database::OpenWithDial(Context::Background(), weak, "local", {}),
              StatusIs("postgres: creating schema \"ot_local\": ERROR: permission denied for database " + name +
                       " (SQLSTATE 42501)"));
}

TEST(Open, TheConnectTimeoutOfTheStringIsKept) {
  // A listener that never answers: the connection waits for the server's first word.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string url =
      "postgres://postgres@127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x?sslmode=disable&connect_timeout=1";
  EXPECT_THAT(Database::OpenWithDial(Context::Background(), url, "local", {}),
              StatusIs("postgres: connecting: timeout expired"));
  ::close(fd);
}

TEST(Open, KeywordValueStringsWithPoolParameters) {
  pgtest::Server& server = pgtest::Shared();
  const std::string url = server.FreshDatabase();
  auto db = MustOpen(server.KeywordValue(DatabaseName(url)) + " pool_max_conns=2 pool_min_conns=1");
  ASSERT_NE(db, nullptr);
  EXPECT_THAT(db->Version(Context::Background()), IsOk());
}

TEST(Open, AFailedLoginNeverShowsThePassword) {
  pgtest::Server& server = pgtest::Shared();
  const std::string name = DatabaseName(server.FreshDatabase());
  const std::string wrong = "wrong-Secret-991";
  const std::string base = "postgres://" + std::string(pgtest::kPasswordRole) + ":";
  const std::string tail = "@127.0.0.1:" + std::to_string(server.port()) + "/" + name + "?sslmode=disable";
  std::vector<std::string> lines;
  log::Logger logger([&](std::string_view line) { lines.emplace_back(line); });
  OpenOptions options;
  options.logger = &logger;
  auto refused = Database::OpenWithDial(Context::Background(), base + wrong + tail, "local", options);
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error().message(), HasSubstr("password authentication failed"));
  EXPECT_THAT(refused.error().message(), Not(HasSubstr(wrong)));
  for (const std::string& line : lines) EXPECT_THAT(line, Not(HasSubstr(wrong)));
  // The right password gets in, so the refusal above came from checking it.
  EXPECT_THAT(Database::OpenWithDial(Context::Background(), base + std::string(pgtest::kPasswordRolePassword) + tail,
                                     "local", options),
              IsOk());
}

TEST(Pool, EveryConnectionWorksInsideTheSchema) {
  const std::string url = pgtest::Shared().FreshDatabase() + "&pool_max_conns=4";
  auto db = MustOpen(url, "team-a");
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->Schema(), "ot_team_a");
  // Four transactions held open at once make the pool grow to four connections.
  std::vector<std::thread> threads;
  std::atomic<int> inside{0};
  std::latch all_open(4);
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      auto tx = db->Begin(Context::Background());
      all_open.count_down();
      ASSERT_THAT(tx, IsOk());
      all_open.wait();
      auto row = tx->QueryRow(Context::Background(), "SELECT current_schema(), (SELECT count(*) FROM labs)");
      ASSERT_THAT(row, IsOk());
      if (row->Text(0) == "ot_team_a" && row->Text(1) == "0") inside.fetch_add(1);
      ASSERT_THAT(tx->Commit(Context::Background()), IsOk());
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(inside.load(), 4);
  EXPECT_EQ(db->OpenConnections(), 4);
}

TEST(Pool, ValuesTimesAndErrorsComeBackAsTheStoresExpect) {
  auto db = MustOpen(pgtest::Shared().FreshDatabase());
  ASSERT_NE(db, nullptr);
  const Context ctx = Context::Background();
  // A server in another time zone and date style still reads back in UTC, to the microsecond.
  ASSERT_THAT(db->Exec(ctx, "SET TimeZone = 'America/Chicago'"), IsOk());
  auto times = db->Query(ctx, "SELECT TIMESTAMPTZ '2026-06-01 12:00:00.123456+02'");
  ASSERT_THAT(times, IsOk());
  using namespace std::chrono;
  const Micros want = Micros(sys_days(year(2026) / 6 / 1)) + hours(10) + microseconds(123456);
  // The connection that ran the SET may have served the second statement, or not.
  EXPECT_EQ(*(*times)[0].Time(0), want);
  auto row = db->QueryRow(ctx, "SELECT $1::timestamptz", {Param(want)});
  ASSERT_THAT(row, IsOk());
  EXPECT_EQ(*row->Time(0), want);

  EXPECT_THAT(db->QueryRow(ctx, "SELECT 1 WHERE false"), StatusIs("no rows in result set"));
  EXPECT_TRUE(Is(db->QueryRow(ctx, "SELECT 1 WHERE false").error(), ErrNoRows));

  ASSERT_THAT(db->Exec(ctx, "INSERT INTO labs (slug) VALUES ($1)", {"acme"}), IsOk());
  auto duplicate = db->Exec(ctx, "INSERT INTO labs (slug) VALUES ($1)", {"acme"});
  ASSERT_FALSE(duplicate.ok());
  EXPECT_EQ(SqlState(duplicate.error()), kUniqueViolation);
  EXPECT_THAT(duplicate, StatusIs(HasSubstr("(SQLSTATE 23505)")));
  // Values are bound, never spliced: a quote in a slug is only a refused slug.
  auto odd = db->Exec(ctx, "INSERT INTO labs (slug) VALUES ($1)", {"x'); DROP TABLE labs; --"});
  EXPECT_EQ(SqlState(odd.error()), "23514");

  auto affected = db->Exec(ctx, "UPDATE labs SET name = $1", {"Acme"});
  ASSERT_THAT(affected, IsOk());
  EXPECT_EQ(affected->affected, 1);
}

TEST(Pool, ADeadlineCancelsTheStatementOnTheServer) {
  auto db = MustOpen(pgtest::Shared().FreshDatabase() + "&pool_max_conns=3");
  ASSERT_NE(db, nullptr);
  const Context background = Context::Background();
  ASSERT_THAT(db->Exec(background, "INSERT INTO labs (slug) VALUES ('locked')"), IsOk());
  auto holder = db->Begin(background);
  ASSERT_THAT(holder, IsOk());
  ASSERT_THAT(holder->Exec(background, "SELECT id FROM labs WHERE slug = 'locked' FOR UPDATE"), IsOk());

  auto [caller, cancel] = Context::WithCancel(background);
  auto [ctx, release] = Context::WithTimeout(caller, std::chrono::milliseconds(200));
  auto blocked = db->Exec(ctx, "UPDATE labs SET name = 'blocked-update' WHERE slug = 'locked'");
  release(std::nullopt);
  ASSERT_FALSE(blocked.ok());
  EXPECT_TRUE(Is(blocked.error(), ErrDeadlineExceeded)) << blocked.error().message();
  EXPECT_THAT(caller.Err(), IsOk());

  auto active = db->QueryRow(background,
                             "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' "
                             "AND query LIKE 'UPDATE labs SET name = ''blocked-update''%'");
  ASSERT_THAT(active, IsOk());
  EXPECT_EQ(active->Text(0), "0");
  ASSERT_THAT(holder->Rollback(background), IsOk());
  // The pool still serves statements, and the row was never changed.
  auto name = db->QueryRow(background, "SELECT name FROM labs WHERE slug = 'locked'");
  ASSERT_THAT(name, IsOk());
  EXPECT_EQ(name->Text(0), "");
  cancel(std::nullopt);
}

TEST(Pool, ATransactionLeftOpenIsRolledBackBeforeReuse) {
  auto db = MustOpen(pgtest::Shared().FreshDatabase() + "&pool_max_conns=1");
  ASSERT_NE(db, nullptr);
  const Context ctx = Context::Background();
  {
    auto tx = db->Begin(ctx);
    ASSERT_THAT(tx, IsOk());
    ASSERT_THAT(tx->Exec(ctx, "INSERT INTO labs (slug) VALUES ('abandoned')"), IsOk());
    EXPECT_FALSE(tx->Exec(ctx, "SELECT 1/0").ok());
  }  // dropped in a failed transaction
  auto count = db->QueryRow(ctx, "SELECT count(*) FROM labs");
  ASSERT_THAT(count, IsOk());
  EXPECT_EQ(count->Text(0), "0");
}

TEST(Database, UseAfterCloseFails) {
  auto db = MustOpen(pgtest::Shared().FreshDatabase());
  ASSERT_NE(db, nullptr);
  db->Close();
  db->Close();
  EXPECT_THAT(db->Exec(Context::Background(), "SELECT 1"), StatusIs("postgres: database is closed"));
  EXPECT_THAT(db->Version(Context::Background()), StatusIs(HasSubstr("postgres: database is closed")));
}

TEST(Database, DropSchemaAndStaleSchemas) {
  pgtest::Server& server = pgtest::Shared();
  const std::string url = server.FreshDatabase();
  auto own = MustOpen(url, "team-a");
  auto other = MustOpen(url, "team-b");
  auto kept = MustOpen(url, "keep");
  ASSERT_NE(own, nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_NE(kept, nullptr);
  // A schema whose name no namespace makes is never offered, nor dropped.
  ASSERT_THAT(server.Exec(DatabaseName(url), "CREATE SCHEMA \"ot_Odd\"; CREATE SCHEMA \"ot_x\"\"y\""), IsOk());
  std::vector<std::string> asked;
  auto dropped = own->DropStaleSchemas(Context::Background(), [&](std::string_view ns) {
    asked.emplace_back(ns);
    return ns != "keep";
  });
  ASSERT_THAT(dropped, IsOk());
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"keep", "team-b"}));
  EXPECT_EQ(*dropped, (std::vector<std::string>{"ot_team_b"}));
  auto schemas = own->Query(Context::Background(),
                            "SELECT schema_name FROM information_schema.schemata WHERE schema_name LIKE 'ot%' "
                            "ORDER BY schema_name COLLATE \"C\"");
  ASSERT_THAT(schemas, IsOk());
  std::vector<std::string> names;
  for (const Row& r : *schemas) names.push_back(r.Text(0));
  EXPECT_EQ(names, (std::vector<std::string>{"ot_Odd", "ot_keep", "ot_team_a", "ot_x\"y"}));

  ASSERT_THAT(own->DropSchema(Context::Background()), IsOk());
  auto gone = kept->QueryRow(Context::Background(), "SELECT to_regnamespace('ot_team_a') IS NULL");
  EXPECT_EQ(gone->Text(0), "t");
}

TEST(Database, ASchemaWhoseLockIdHasTheTopBitSet) {
  // Find a namespace whose lock id is negative as a signed integer.
  std::string ns;
  for (int i = 0; ns.empty(); ++i) {
    std::string candidate = "top-" + std::to_string(i);
    if (MigrationLockID(*SchemaName(candidate)) < 0) ns = candidate;
  }
  auto db = MustOpen(pgtest::Shared().FreshDatabase(), ns);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(*db->Version(Context::Background()), 20261205120000);
}

}  // namespace
}  // namespace ot::backend
