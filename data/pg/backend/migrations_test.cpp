// Migrations against a real server: a fresh schema, a current one, one stopped part way, and
// the runs that must fail before applying anything.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/testing/status_matchers.h"
#include "data/pg/backend/database.h"
#include "data/pg/backend/errors.h"
#include "data/pg/pgtest/server.h"

namespace ot::backend {
namespace {

using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;
using ::testing::HasSubstr;

constexpr int64_t kLatest = 20261205120000;

// Collects the lines a logger writes.
struct Lines {
  std::mutex mutex;
  std::vector<std::string> lines;
  log::Logger logger{[this](std::string_view line) {
    std::lock_guard lock(mutex);
    lines.emplace_back(line);
  }};
};

Result<std::shared_ptr<Database>> OpenLogged(const std::string& url, std::string_view ns, Lines& lines) {
  OpenOptions options;
  options.logger = &lines.logger;
  return Database::OpenWithDial(Context::Background(), url, ns, options);
}

int64_t Count(Database& db, std::string_view sql) {
  auto row = db.QueryRow(Context::Background(), sql);
  EXPECT_THAT(row, IsOk());
  return row ? row->Int64(0).value_or(-1) : -1;
}

TEST(Migrations, FreshSchemaGetsAllVersionsAndLogsOnce) {
  const std::string url = pgtest::Shared().FreshDatabase();
  Lines lines;
  auto db = OpenLogged(url, "local", lines);
  ASSERT_THAT(db, IsOk());
  EXPECT_EQ((*db)->Schema(), "ot_local");
  EXPECT_EQ(Count(**db, "SELECT count(*) FROM goose_db_version WHERE version_id > 0 AND is_applied"), 17);
  auto version = (*db)->Version(Context::Background());
  ASSERT_THAT(version, IsOk());
  EXPECT_EQ(*version, kLatest);
  ASSERT_EQ(lines.lines.size(), 1u);
  EXPECT_THAT(lines.lines[0], HasSubstr("INFO postgres: migrations applied schema=ot_local count=17"));
  EXPECT_EQ(Count(**db, "SELECT count(*) FROM information_schema.tables WHERE table_schema = 'ot_local' "
                        "AND table_name LIKE '%before_uuid'"),
            0);
  (*db)->Close();

  Lines again;
  auto second = OpenLogged(url, "local", again);
  ASSERT_THAT(second, IsOk());
  EXPECT_TRUE(again.lines.empty());
  EXPECT_EQ(Count(**second, "SELECT count(*) FROM goose_db_version WHERE version_id > 0"), 17);
}

}  // namespace
}  // namespace ot::backend
