// A writer process killed during appends, or after a truncation and before its next commit,
// leaves a file that opens, with every committed turn intact and recorded as synced. The
// writer is this test binary itself, started with a disabled test selected.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/testing/status_matchers.h"
#include "core/dataset/dataset.h"
#include "core/dataset/dataset_testing.h"

extern char** environ;

namespace ot::dataset {
namespace {

using ::ot::testing::IsOk;
using testing::Scalar;
using testing::TurnBatch;
using testing::TurnTable;

const Table kHerd{"main", "herd"};
constexpr int64_t kRowsPerTurn = 40'000;

Options HerdOptions() {
  Options options;
  options.tables = {TurnTable("main", "herd")};
  return options;
}

// The writer: appends turn after turn, commits each turn's synced mark and reports it on the
// pipe named by the environment, until it is killed. With OT_DATASET_CRASH_TRUNCATE set it
// truncates after each committed turn (which removes nothing) and, from the third turn on,
// waits for the kill right after the truncation.
TEST(DatasetCrashWriter, DISABLED_Writer) {
  const char* path = std::getenv("OT_DATASET_CRASH_FILE");
  const char* fd_text = std::getenv("OT_DATASET_CRASH_FD");
  const bool truncating = std::getenv("OT_DATASET_CRASH_TRUNCATE") != nullptr;
  ASSERT_NE(path, nullptr);
  ASSERT_NE(fd_text, nullptr);
  int fd = std::atoi(fd_text);
  model::Config config = testing::TestConfig();
  auto opened = Dataset::Open(path, &config, HerdOptions());
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  for (int64_t turn = 1;; ++turn) {
    for (int64_t part = 0; part < 2; ++part) {
      (*opened)->Append(kHerd, TurnBatch(turn, kRowsPerTurn / 2, part * kRowsPerTurn / 2));
    }
    ASSERT_THAT((*opened)->Drain(), IsOk());
    ASSERT_THAT((*opened)->Commit({SyncedTurn{turn}}), IsOk());
    if (truncating) {
      ASSERT_THAT((*opened)->Truncate(turn), IsOk());
    }
    std::string line = std::to_string(turn) + "\n";
    ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    if (truncating && turn >= 3) ::pause();
  }
}

class DatasetCrash : public ::testing::TestWithParam<bool> {};

TEST_P(DatasetCrash, KilledWriterLeavesCommittedTurnsIntact) {
  const bool truncating = GetParam();
  testing::TempDir dir;
  std::string path = dir.File("crash.duckdb");
  model::Config config = testing::TestConfig();
  {
    auto created = Dataset::Open(path, &config, HerdOptions());
    ASSERT_TRUE(created.has_value()) << created.error().message();
  }

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  std::string file_env = "OT_DATASET_CRASH_FILE=" + path;
  std::string fd_env = "OT_DATASET_CRASH_FD=" + std::to_string(pipe_fds[1]);
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  env.push_back(file_env.data());
  env.push_back(fd_env.data());
  std::string truncate_env = "OT_DATASET_CRASH_TRUNCATE=1";
  if (truncating) env.push_back(truncate_env.data());
  env.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=DatasetCrashWriter.DISABLED_Writer";
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  pid_t child = 0;
  int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  ASSERT_EQ(spawned, 0);

  // Wait for three committed turns, then kill the writer in the middle of later appends (or
  // while it waits after a truncation).
  FILE* progress = ::fdopen(pipe_fds[0], "r");
  ASSERT_NE(progress, nullptr);
  int64_t committed = 0;
  char line[64];
  while (committed < 3 && std::fgets(line, sizeof line, progress) != nullptr) committed = std::atoll(line);
  ::usleep(20'000);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Turns reported after our last read were committed too.
  while (std::fgets(line, sizeof line, progress) != nullptr) committed = std::atoll(line);
  std::fclose(progress);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own: " << status;
  ASSERT_GE(committed, 3);

  auto reopened = Dataset::Open(path, &config, HerdOptions());
  ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
  auto synced = (*reopened)->SyncedTurn();
  ASSERT_TRUE(synced.has_value());
  ASSERT_TRUE(synced->has_value());
  EXPECT_GE(**synced, committed);
  for (int64_t turn = 1; turn <= **synced; ++turn) {
    EXPECT_EQ(Scalar(**reopened, "SELECT count(*) FROM herd WHERE turn = " + std::to_string(turn)), kRowsPerTurn)
        << "turn " << turn;
  }
}

INSTANTIATE_TEST_SUITE_P(Kills, DatasetCrash, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "AfterATruncation" : "DuringAppends";
                         });

}  // namespace
}  // namespace ot::dataset
