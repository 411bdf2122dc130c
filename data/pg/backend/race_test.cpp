// Two processes open one namespace at once: one applies the migrations, the other waits on the
// advisory lock and applies none. The test binary runs itself as the second and third process.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/testing/scratch_dir.h"
#include "base/testing/status_matchers.h"
#include "data/pg/backend/database.h"
#include "data/pg/backend/namespace.h"
#include "data/pg/pgtest/server.h"

// Handed to posix_spawn, so the children run with this process's environment.
extern char** environ;

namespace ot::backend {
namespace {

using ::ot::testing::IsOk;
using ::testing::HasSubstr;

constexpr std::string_view kChildFlag = "--ot-race-child";

// Reads the arguments from /proc because the child check runs in a static initializer, before main
// has received argv. The kernel ends each argument with a NUL, so splitting on that byte keeps
// spaces and empty arguments intact.
std::vector<std::string> CommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

// In a child (the flag, a URL and a namespace on its command line) this opens the namespace,
// prints what it logged and leaves before any test runs.
const bool kRanAsChild = [] {
  const std::vector<std::string> args = CommandLine();
  // A child has exactly four arguments: the program, the flag, the URL and the namespace. An
  // ordinary test run fails this check and goes on to main.
  if (args.size() != 4 || args[1] != kChildFlag) return false;
  // Log lines go to stdout, which SpawnChild has pointed at a file; the test later searches that
  // file for the migration message.
  log::Logger logger([](std::string_view line) { std::printf("%.*s\n", static_cast<int>(line.size()), line.data()); });
  OpenOptions options;
  options.logger = &logger;
  options.lock.lock_retry = std::chrono::milliseconds(100);
  auto db = Database::OpenWithDial(Context::Background(), args[2], args[3], options);
  std::printf("%s\n", db.ok() ? "child: opened" : ("child: " + db.error().message()).c_str());
  // _exit skips the stdio cleanup, so output still in the buffer would be lost without this flush.
  std::fflush(stdout);
  _exit(db.ok() ? 0 : 1);
}();

// A file that can't be opened yields an empty string, which then fails the test's search for
// "child: opened".
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Starts this same binary as a child with its stdout in `output`, and returns without waiting; the
// caller must reap the pid.
pid_t SpawnChild(const std::string& url, const std::string& ns, const std::filesystem::path& output) {
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> args = {exe, std::string(kChildFlag), url, ns};
  std::vector<char*> argv;
  // argv points into the strings of `args`, so it is filled only once that vector is complete, and
  // `args` must stay unchanged until the spawn returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

TEST(MigrationRace, OneProcessAppliesAndTheOtherWaitsAndAppliesNone) {
  ASSERT_FALSE(kRanAsChild);
  pgtest::Server& server = pgtest::Shared();
  const std::string url = server.FreshDatabase();
  auto config = ParseConnConfig(url);
  ASSERT_THAT(config, IsOk());
  // A plain connection that opens no namespace, so it can hold the lock and inspect the schema
  // without migrating anything itself.
  auto admin = Conn::Connect(Context::Background(), config->options, nullptr, "");
  ASSERT_THAT(admin, IsOk());
  const Context ctx = Context::Background();
  // The test holds the lock first, so both children must wait for it.
  const long long lock = MigrationLockID("ot_race");
  // An advisory lock taken this way belongs to the session, not to a transaction. It stays held
  // until this same connection unlocks it or closes, so `admin` must live through the whole wait.
  auto held = (*admin)->Exec(ctx, "SELECT pg_try_advisory_lock($1)", {Param(lock)});
  ASSERT_THAT(held, IsOk());
  ASSERT_EQ(held->rows[0].Text(0), "t");

  ot::testing::ScratchDir dir("ot-race");
  const pid_t first = SpawnChild(url, "race", dir / "first.out");
  const pid_t second = SpawnChild(url, "race", dir / "second.out");

  // Both children try the lock and find it taken.
  std::string waiting;
  // At most 400 rounds of 50 ms, about 20 seconds, for both children to start and reach the lock.
  for (int i = 0; i < 400 && waiting != "2"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // pg_stat_activity keeps the last query of an idle session, so a child that sleeps between two
    // tries is still counted.
    auto n = (*admin)->Exec(ctx,
                            "SELECT count(DISTINCT pid) FROM pg_stat_activity WHERE datname = current_database() "
                            "AND pid <> pg_backend_pid() AND query LIKE 'SELECT pg_try_advisory_lock%'",
                            {});
    ASSERT_THAT(n, IsOk());
    waiting = n->rows[0].Text(0);
  }
  EXPECT_EQ(waiting, "2");
  // to_regclass gives NULL for a missing table instead of an error. A "t" here shows that neither
  // child touched the schema before it had the lock.
  auto table = (*admin)->Exec(ctx, "SELECT to_regclass('ot_race.goose_db_version') IS NULL", {});
  EXPECT_EQ(table->rows[0].Text(0), "t");

  // Another namespace has another lock: it opens while this one is held.
  log::Logger quiet([](std::string_view) {});
  OpenOptions options;
  options.logger = &quiet;
  EXPECT_THAT(Database::OpenWithDial(ctx, url, "race-other", options), IsOk());

  // Only now can a child get the lock; the unlock has to come from the session that took it.
  ASSERT_THAT((*admin)->Exec(ctx, "SELECT pg_advisory_unlock($1)", {Param(lock)}), IsOk());
  int status = 0;
  // Reaping both children before reading their files also ensures that the output is complete.
  ASSERT_EQ(waitpid(first, &status, 0), first);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(waitpid(second, &status, 0), second);
  EXPECT_EQ(WEXITSTATUS(status), 0);

  const std::string out1 = ReadFile(dir / "first.out"), out2 = ReadFile(dir / "second.out");
  EXPECT_THAT(out1, HasSubstr("child: opened"));
  EXPECT_THAT(out2, HasSubstr("child: opened"));
  const bool first_applied = out1.find("migrations applied schema=ot_race count=17") != std::string::npos;
  const bool second_applied = out2.find("migrations applied schema=ot_race count=17") != std::string::npos;
  // Two booleans differ only when exactly one is true, so this fails both when neither child
  // migrated and when both did.
  EXPECT_NE(first_applied, second_applied) << out1 << "\n" << out2;
  // The search leaves out the count, so the child that waited may not report even a smaller number
  // of applied migrations.
  EXPECT_EQ((first_applied ? out2 : out1).find("migrations applied"), std::string::npos);
  // goose records a row with version 0 when it creates its table; the filter drops it, leaving one
  // row for each of the 17 migrations.
  auto versions = (*admin)->Exec(ctx, "SELECT count(*) FROM ot_race.goose_db_version WHERE version_id > 0", {});
  EXPECT_EQ(versions->rows[0].Text(0), "17");
}

}  // namespace
}  // namespace ot::backend
