// A writer killed mid-run leaves a dataset that a restored experiment reopens.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "core/experiment/experiment_testing.h"

namespace ot::experiment {
namespace {

using namespace std::chrono_literals;
using testing::CompileTestdata;
using testing::QueryFile;
using testing::Workbench;

TEST(Crash, AKilledRunLeavesItsRowRunningAndTheTablesOfTheLastSync) {
  Workbench wb;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // Fork before this process starts any thread of its own.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    auto e = New(wb.Of(CompileTestdata("herd.yaml")), NativeDataset());
    if (!e) _exit(2);
    // A first run ends and syncs turn 3; the second is killed while it runs.
    if (!(*e)->Run(Context::Background(), 3, std::nullopt, 0).ok()) _exit(3);
    if (!(*e)->Wait(Context::Background()).ok()) _exit(4);
    if (!(*e)->Run(Context::Background(), 100000000, std::nullopt, 0).ok()) _exit(5);
    const char byte = 'r';
    if (write(ready[1], &byte, 1) != 1) _exit(6);
    for (;;) pause();
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));

  auto restored = New(wb.Of(CompileTestdata("herd.yaml"), Restored{}), NativeDataset());
  ASSERT_TRUE(restored.ok()) << restored.error().message();
  const std::string path = (*restored)->DuckDBPath();
  ASSERT_TRUE((*restored)->Close().ok());
  EXPECT_EQ(QueryFile(path, "SELECT run_id, status, end_turn IS NULL FROM ot.runs ORDER BY 1"),
            (std::vector<std::string>{"1|\"completed\"|false", "2|\"running\"|true"}));
  EXPECT_EQ(QueryFile(path, "SELECT value FROM ot.meta WHERE key = 'synced_turn'"),
            (std::vector<std::string>{"\"3\""}));
  EXPECT_EQ(QueryFile(path, "SELECT count(*) FROM main.cow"), (std::vector<std::string>{"20"}));
}

}  // namespace
}  // namespace ot::experiment
