/*
 * Starts real child processes from small shell scripts and checks what Run, LookPath and
 * AllowedEnvironment promise. A script can report only through standard error, since its standard
 * output goes to /dev/null, so the scripts write with >&2 and the tests read Outcome.Stderr. Most
 * tests first check Exit, so that a script that failed to run is not mistaken for one that printed
 * the wrong thing.
 */
#include "base/process/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/scratch_dir.h"

namespace ot::process {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A test program: a shell script of our own (the code under test never uses a shell).
std::string Script(const testing::ScratchDir& dir, std::string_view name, std::string_view body) {
  // The child is executed directly, so the kernel needs the #! line to find the interpreter.
  std::string path = dir.Write(name, "#!/bin/sh\n" + std::string(body) + "\n").string();
  ::chmod(path.c_str(), 0755);
  return path;
}

// The default environment holds just a PATH, enough for sh to find tools such as ls and grep. The
// script is named "prog" on each call, so two calls in one test share a path; the first Run has
// ended before the second script is written.
Outcome RunScript(const testing::ScratchDir& dir, std::string_view body, std::vector<std::string> args = {},
                  std::vector<std::string> env = {"PATH=/usr/bin:/bin"}) {
  return Run(Context::Background(), Command{.Program = Script(dir, "prog", body), .Args = std::move(args), .Env = env});
}

TEST(Run, ArgumentsReachTheProgramVerbatim) {
  testing::ScratchDir dir;
  // A shell would alter each of these: split at the space, expand the variable, start a second
  // command, stumble on the unbalanced quotes, or drop the empty word.
  std::vector<std::string> args{"a b", "$HOME", "; rm -rf /", "'\"", ""};
  // The angle brackets make argument boundaries visible; the empty last argument shows up as <>.
  Outcome out = RunScript(dir, R"(for a in "$@"; do printf '<%s>' "$a" >&2; done)", args);
  ASSERT_TRUE(out.Exit.ok()) << out.Exit.error().message();
  EXPECT_EQ(out.Stderr, "<a b><$HOME><; rm -rf /><'\"><>");
}

TEST(Run, ChildSeesOnlyTheGivenEnvironment) {
  testing::ScratchDir dir;
  Outcome out = RunScript(dir, "env >&2", {}, {"ONLY=1"});
  ASSERT_TRUE(out.Exit.ok()) << out.Exit.error().message();
  // sh may add PWD and the like itself; nothing of the parent's comes through.
  EXPECT_THAT(out.Stderr, HasSubstr("ONLY=1\n"));
  EXPECT_THAT(out.Stderr, Not(HasSubstr("HOME=")));
}

TEST(Run, ChildStartsClean) {
  testing::ScratchDir dir;
  // A descriptor the parent leaks (no close-on-exec), an ignored SIGPIPE and a blocked signal.
  int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  struct sigaction old_pipe {
  }, ignore{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old_pipe);
  // A blocked-signal mask and an ignored disposition both survive fork and exec, so the child has
  // them unless Run resets them.
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &block, &old_mask);

  // $$ is the pid of sh itself, so ls and grep inspect the process Run started. The parent's
  // signal state is restored before the first ASSERT that follows, because a failing ASSERT leaves
  // the test at once and later tests would inherit it.
  Outcome out = RunScript(dir,
                          "ls /proc/$$/fd >&2; grep -E '^Sig(Ign|Blk)' /proc/$$/status >&2; "
                          "cat; echo read-done >&2");

  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ::close(leaked);
  ASSERT_TRUE(out.Exit.ok()) << out.Exit.error().message();
  // Only 0, 1, 2 and the script's own descriptor (sh reads the script through one).
  EXPECT_THAT(out.Stderr, Not(HasSubstr(std::to_string(leaked) + "\n"))) << out.Stderr;
  // The mask is printed in hexadecimal. Where SIGUSR1 is 10, an inherited block would read
  // 0000000000000200.
  EXPECT_THAT(out.Stderr, HasSubstr("SigBlk:\t0000000000000000"));
  // sh itself ignores nothing by default; SIGPIPE (bit 13) must not be inherited as ignored.
  EXPECT_THAT(out.Stderr, HasSubstr("SigIgn:\t0000000000000000"));
  // Standard input is /dev/null: cat ends at once.
  EXPECT_THAT(out.Stderr, HasSubstr("read-done"));
}

TEST(Run, ExitStatusAndSignalAreReported) {
  testing::ScratchDir dir;
  Outcome exit3 = RunScript(dir, "echo oops >&2; exit 3");
  ASSERT_FALSE(exit3.Exit.ok());
  EXPECT_EQ(exit3.Exit.error().message(), "exit status 3");
  EXPECT_EQ(exit3.Stderr, "oops\n");
  EXPECT_TRUE(exit3.Started);

  // The shell kills itself, so Run's direct child ends by a signal. Had it merely waited for a
  // killed command, it would exit with status 137 instead.
  Outcome killed = RunScript(dir, "kill -9 $$");
  ASSERT_FALSE(killed.Exit.ok());
  EXPECT_EQ(killed.Exit.error().message(), "signal: killed");
}

TEST(Run, StandardErrorIsDrainedAndCapped) {
  testing::ScratchDir dir;
  // Three million bytes far exceed a pipe's default buffer. If reading stopped at the 1000-byte
  // cap, head would block on its write and the run would never end.
  Command cmd{.Program = Script(dir, "noisy", "head -c 3000000 /dev/zero >&2; echo tail >&2"),
              .Env = {"PATH=/usr/bin:/bin"},
              .StderrLimit = 1000};
  Outcome out = process::Run(Context::Background(), cmd);
  ASSERT_TRUE(out.Exit.ok()) << out.Exit.error().message();
  EXPECT_EQ(out.Stderr.size(), 1000u);
}

TEST(Run, EndedContextKillsTheWholeGroup) {
  testing::ScratchDir dir;
  std::string marker = (dir / "survivor").string();
  // The grandchild would write the marker if it outlived the kill.
  std::string body = "(sleep 2; touch " + marker + ") & sleep 30";
  // The deadline falls while both sleeps are running: 0.2 s against 2 s in the background subshell
  // and 30 s in the script.
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(200));
  auto start = std::chrono::steady_clock::now();
  Outcome out = process::Run(ctx, Command{.Program = Script(dir, "slow", body), .Env = {"PATH=/usr/bin:/bin"}});
  cancel(std::nullopt);
  // Ten seconds leaves room for a slow machine yet stays well below the script's 30, so passing
  // means the run was cut short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_FALSE(out.Exit.ok());
  EXPECT_EQ(out.Exit.error().message(), "signal: killed");
  ::sleep(3);
  // By now more than 3 s have passed since the start, beyond the 2 s after which a surviving
  // subshell would have touched the marker.
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(Run, MemoryLimitReachesTheChild) {
  testing::ScratchDir dir;
  Command cmd{.Program = Script(dir, "limits", "grep 'Max address space' /proc/$$/limits >&2"),
              .Env = {"PATH=/usr/bin:/bin"},
              .MemoryLimit = uint64_t{1} << 30};
  Outcome out = process::Run(Context::Background(), cmd);
  ASSERT_TRUE(out.Exit.ok()) << out.Exit.error().message();
  // 1 << 30 is 1073741824; the limits file prints this row in bytes.
  EXPECT_THAT(out.Stderr, HasSubstr("1073741824"));
}

TEST(Run, RefusesWhatCannotStart) {
  testing::ScratchDir dir;
  std::string plain = dir.Write("plain", "not a program").string();
  // One file that is no program, one relative path and one path that does not exist.
  for (const std::string& program : {plain, std::string("relative/prog"), (dir / "missing").string()}) {
    Outcome out = process::Run(Context::Background(), Command{.Program = program});
    EXPECT_FALSE(out.Exit.ok()) << program;
    EXPECT_FALSE(out.Started) << program;
  }
  // The context has ended before Run is called, so even a valid program must not be started.
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel(std::nullopt);
  EXPECT_FALSE(process::Run(ctx, Command{.Program = "/bin/true"}).Started);
}

TEST(LookPath, SkipsEmptyAndRelativeEntries) {
  testing::ScratchDir dir;
  std::string tool = Script(dir, "bin/tool", "true");
  std::string plain = dir.Write("data/tool", "").string();  // not executable
  std::string bin = (dir / "bin").string();
  std::string data = (dir / "data").string();
  // The lists cover a hit, an empty entry before a hit, a fall-through to the second entry, and
  // lists with no usable entry. ":.:bin" holds one empty and two relative entries.
  struct Case {
    std::string path;
    bool found;
  } cases[] = {
      {bin, true},   {":" + bin, true}, {data + ":" + bin, true},  // a non-executable file is passed over
      {"", false},   {":.:bin", false},                            // the working folder never counts
      {data, false},
  };
  for (const Case& c : cases) {
    Result<std::string> got = LookPath("tool", c.path);
    EXPECT_EQ(got.ok(), c.found) << c.path;
    if (got.ok()) {
      EXPECT_EQ(*got, tool);
    }
  }
  EXPECT_FALSE(LookPath("bin/tool", bin).ok());
  EXPECT_FALSE(LookPath("", bin).ok());
}

TEST(AllowedEnvironment, KeepsNoSecrets) {
  for (const std::string& entry : AllowedEnvironment()) {
    // "TZ=UTC" gives "TZ". Variables the parent lacks may be absent; the test only forbids names
    // outside the list.
    std::string name = entry.substr(0, entry.find('='));
    EXPECT_THAT(name,
                ::testing::AnyOf("PATH", "HOME", "TMPDIR", "LANG", "LC_ALL", "LC_CTYPE", "LC_MESSAGES", "TZ", "USER"));
  }
}

// A child started with the usual environment sees none of our secrets: not the operator token,
// not the vendor keys.
TEST(AllowedEnvironment, ChildSeesNoSecrets) {
  testing::ScratchDir dir;
  const std::vector<std::string> secrets = {"OT_ADMIN_TOKEN", "ANTHROPIC_API_KEY", "OPENAI_API_KEY", "GEMINI_API_KEY"};
  // This test is single-threaded here: nothing reads the environment while it changes.
  for (const std::string& name : secrets) ::setenv(name.c_str(), "secret-value-of-the-parent", 1);
  ::setenv("TZ", "UTC", 1);
  // The list is built after the setenv calls, so the secrets are present in the parent when it is
  // made.
  Outcome shown = RunScript(dir, "env >&2", {}, AllowedEnvironment());
  // Removed before the ASSERT below, which could otherwise return and leave them set for later
  // tests.
  for (const std::string& name : secrets) ::unsetenv(name.c_str());
  ASSERT_TRUE(shown.Exit.ok()) << shown.Exit.error().message();
  // Shows that allowed variables do arrive, so the absence checks below do not pass on empty
  // output.
  EXPECT_THAT(shown.Stderr, HasSubstr("TZ=UTC"));
  // Searching for the value also catches a secret passed on under another name.
  EXPECT_THAT(shown.Stderr, Not(HasSubstr("secret-value-of-the-parent")));
  for (const std::string& name : secrets) EXPECT_THAT(shown.Stderr, Not(HasSubstr(name + "=")));
}

}  // namespace
}  // namespace ot::process
