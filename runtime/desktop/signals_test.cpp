#include "runtime/desktop/signals.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "base/testing/status_matchers.h"
#include "runtime/desktop/test_pipes.h"

extern char** environ;

namespace ot::desktop {
namespace {

using ::ot::testing::IsOk;

// The SigIgn mask that a child started with exec reports for itself.
std::string ChildIgnoredSignals() {
  testing::Pipe out;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
  const char* argv[] = {"/bin/grep", "^SigIgn:", "/proc/self/status", nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return "spawn failed";
  out.CloseWrite();
  const std::string line = testing::Drain(out.read);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return line;
}

bool PipeSignalIgnored(const std::string& line) {
  // "SigIgn:\t0000000000001000\n": one bit per signal, SIGPIPE (13) being 0x1000.
  const size_t tab = line.find('\t');
  if (tab == std::string::npos) return false;
  return (std::stoull(line.substr(tab + 1), nullptr, 16) & (1ull << (SIGPIPE - 1))) != 0;
}

TEST(SurviveClosedPipes, AWriteToAClosedPipeFailsAndChildrenGetTheDefaultBack) {
  // What an ignored SIGPIPE does to children: they inherit it through exec.
  ::signal(SIGPIPE, SIG_IGN);
  EXPECT_TRUE(PipeSignalIgnored(ChildIgnoredSignals()));

  ASSERT_THAT(SurviveClosedPipes(), IsOk());
  testing::Pipe pipe;
  pipe.CloseRead();
  errno = 0;
  EXPECT_EQ(::write(pipe.write, "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);  // and the process lives on
  const std::string child = ChildIgnoredSignals();
  ASSERT_NE(child.find("SigIgn:"), std::string::npos) << child;
  EXPECT_FALSE(PipeSignalIgnored(child)) << child;
}

}  // namespace
}  // namespace ot::desktop
