/*
 * Runs Native's whole start-up with a real PostgreSQL and, in most tests, a scripted sidecar
 * chosen through FAKE_MODE. The fixture's Launch sets the environment and starts a Native; Settle
 * waits for the end and returns the record, which StepsOf, ErrorOf and PhaseOf turn into plain
 * strings to compare. A postmaster.pid file in the cluster folder serves as the sign of a running
 * server. A Native keeps its folder's lock after Stop, so tests that launch several times use a
 * fresh folder for each launch, except where the lock itself is tested.
 */
#include "shell/native.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/context/context.h"
#include "base/process/process.h"
#include "base/testing/scratch_dir.h"

namespace ot::shell {
namespace {

namespace fs = std::filesystem;
using canonjson::Value;
using namespace std::chrono_literals;

// Tests that get as far as the server need the PostgreSQL programs installed here.
constexpr const char* kPostgreSQL = "/usr/lib/postgresql/15";

// PostgreSQL refuses to run as root: the whole test binary then runs again as `postgres`, which
// finds the sidecar and its database library in the build as any user who can read it would.
[[maybe_unused]] const bool kRunAsPostgres = [] {
  // This runs while globals are initialised, before main, so no test has started when the process
  // is replaced.
  if (::geteuid() != 0) return false;
  std::ifstream cmdline("/proc/self/cmdline");
  std::vector<std::string> args;
  // The kernel separates the arguments in this file with NUL bytes.
  for (std::string arg; std::getline(cmdline, arg, '\0');) args.push_back(arg);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> all = {"runuser", "-u", "postgres", "--", self};
  // The first argument is the program's own name; the resolved path in self takes its place, and
  // test flags after it are carried over.
  all.insert(all.end(), args.begin() + 1, args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv("/usr/sbin/runuser", argv.data());
  // Reached only when execv fails, since on success it does not return.
  std::perror("runuser");
  std::_Exit(126);
}();

// A file that cannot be opened reads as an empty string, so a missing one shows up as a failed
// comparison.
std::string Read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Ends each step with a bar, so the steps "a" and "b" give "a|b|" and no steps give an empty
// string.
std::string StepsOf(const Value& record) {
  std::string joined;
  for (const Value& step : std::get<Value::Array>(std::get<Value::Object>(record.V).at("steps").V))
    joined += std::get<std::string>(step.V) + "|";
  return joined;
}

// The error is null unless the start-up failed or the app was closed; the marker lets both kinds
// be compared as strings.
std::string ErrorOf(const Value& record) {
  const Value& error = std::get<Value::Object>(record.V).at("error");
  return std::holds_alternative<std::string>(error.V) ? std::get<std::string>(error.V) : "<null>";
}

std::string PhaseOf(const Value& record) {
  return std::get<std::string>(std::get<Value::Object>(record.V).at("phase").V);
}

// Each test gets its own scratch folder, with a data folder inside it that does not exist yet.
class NativeTest : public ::testing::Test {
 protected:
  // The two extra variables are planted secrets: the sidecar's "env" answer lists such names if
  // they reach it. setenv changes the whole process, so the values stay set for later tests.
  std::shared_ptr<Native> Launch(std::string mode, std::chrono::milliseconds ready_limit = 30s,
                                 std::string program = OT_FAKE_SIDECAR) {
    ::setenv("FAKE_MODE", mode.c_str(), 1);  // before the launch thread runs
    ::setenv("OT_SHELL_TEST_SECRET", "s", 1);
    ::setenv("ACME_API_KEY", "k", 1);
    return Native::Start({.data_dir = data_dir,
                          .resources = {.postgresql = fs::path(kPostgreSQL), .examples = dir / "examples"},
                          .keychain_service = "org.example.test",
                          .ready_limit = ready_limit,
                          .sidecar_program = std::move(program)});
  }
  // Waits for the end of start-up and returns its record from the first step.
  Value Settle(Native& native) {
    (void)native.GetSidecar();
    // Returns at once, because GetSidecar has already waited for the phase to settle.
    return native.Progress(0);
  }

  // Must stay declared before data_dir, whose initial value is built from it.
  testing::ScratchDir dir{"ot-shell"};
  fs::path data_dir = dir / "data";
};

TEST_F(NativeTest, FirstAndLaterLaunchesRunTheServerAndTheSidecar) {
  auto native = Launch("serve");
  Value record = Settle(*native);
  ASSERT_EQ(ErrorOf(record), "<null>");
  EXPECT_EQ(PhaseOf(record), "ready");
  EXPECT_EQ(
      StepsOf(record),
      "Setting up PostgreSQL (first launch)|Starting PostgreSQL|Starting the sidecar|Opening records|Opening the lab|");
  // Index 99 lies beyond the five steps; the settled phase is what keeps this call from blocking.
  EXPECT_EQ(StepsOf(native->Progress(99)), "");

  const fs::path password_file = data_dir / "postgres" / "password";
  std::string password = Read(password_file);
  EXPECT_TRUE(WellFormedPassword(password));
  EXPECT_EQ(password.size(), 16u);
  struct stat info {};
  ASSERT_EQ(::stat(password_file.c_str(), &info), 0);
  // Read and write for the owner, nothing for anyone else.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  auto sidecar = native->GetSidecar();
  ASSERT_TRUE(sidecar.ok());
  // The scripted sidecar answers with the environment it was given, which shows what the launch
  // passed on.
  auto reply = (*sidecar)->Request({{"operation", "env"}});
  ASSERT_TRUE(reply.ok());
  auto result = std::get<Value::Object>(std::get<Value::Object>(reply->V).at("result").V);
  const std::string url = std::get<std::string>(result.at("OT_DESKTOP_DATABASE_URL").V);
  // The password must be the one in the file; the port is matched as digits because the test does
  // not fix it.
  EXPECT_THAT(url, ::testing::MatchesRegex("postgresql://postgres:" + password +
                                           "@localhost:[0-9]+/postgres\\?sslmode=disable"));
  EXPECT_EQ(std::get<std::string>(result.at("OT_DESKTOP_DATA_DIR").V), data_dir.string());
  EXPECT_EQ(std::get<std::string>(result.at("OT_DESKTOP_EXAMPLES").V), (dir / "examples").string());
  // Launch sets no such folder, and an absent one is passed as an empty value.
  EXPECT_EQ(std::get<std::string>(result.at("OT_DESKTOP_CHATDOCS").V), "");
  EXPECT_EQ(std::get<std::string>(result.at("OT_DESKTOP_KEYCHAIN_SERVICE").V), "org.example.test");
  // Neither of the planted names got through.
  EXPECT_EQ(*canonjson::Encode(result.at("leaked")), "[]");

  // The URL works for a real client; the cluster is UTF-8 without a locale, JIT is off, no socket
  // folder is made and a client signs in with the password.
  process::Outcome psql = process::Run(
      Context::Background(),
      {.Program = std::string(kPostgreSQL) + "/bin/psql",
       .Args = {url, "-XAt", "-F", "|", "-o", "/dev/stderr", "-c",
                "select current_setting('server_encoding'), current_setting('lc_collate'), current_setting('jit'), "
                "current_setting('unix_socket_directories'), (select string_agg(distinct auth_method, ',') from "
                "pg_hba_file_rules where type = 'host')"},
       .Env = process::AllowedEnvironment()});
  EXPECT_TRUE(psql.Exit.ok()) << psql.Stderr;
  // Five columns in the order of the query; the fourth is empty because no socket folder is
  // configured.
  EXPECT_EQ(psql.Stderr, "UTF8|C|off||password\n");  // the output, written to standard error
  EXPECT_THAT(Read(data_dir / "postgres" / "data" / "postmaster.pid"),
              ::testing::Not(::testing::HasSubstr("/.s.PGSQL")));

  // A second copy on the same folder starts nothing.
  auto second = Native::Start(
      {.data_dir = data_dir, .resources = {.postgresql = fs::path(kPostgreSQL)}, .sidecar_program = OT_FAKE_SIDECAR});
  // The two copies share this process, yet the lock still conflicts: flock belongs to each open of
  // the file, not to the process.
  EXPECT_EQ(ErrorOf(Settle(*second)), "Ostrel Studio is already running with this data directory (" +
                                          data_dir.string() + "). Quit the other copy, then reopen this one.");

  native->Stop();
  EXPECT_FALSE(fs::exists(data_dir / "postgres" / "data" / "postmaster.pid"));
  // Closing replaces the ready phase, and the record reports a closed app as "failed" with its own
  // text.
  record = native->Progress(0);
  EXPECT_EQ(PhaseOf(record), "failed");
  EXPECT_EQ(ErrorOf(record), "the app is closing");
  EXPECT_EQ(native->GetSidecar().error().message(), "the app is closing");
  native->Stop();  // a second stop does nothing
}

// The folder an earlier launch left: a cluster with its password file, and the server itself
// still running when `leave_running`.
void EarlierLaunch(const fs::path& data_dir, bool leave_running) {
  // Setup creates the cluster, so the launch under test is not a first one and must find the
  // password file written here. An ASSERT in this helper ends only the helper, not the test that
  // calls it.
  const fs::path pg_dir = data_dir / "postgres";
  fs::create_directories(pg_dir);
  { std::ofstream(pg_dir / "password") << "Abcdefgh12345678"; }
  Postgres earlier({.programs = kPostgreSQL,
                    .data = pg_dir / "data",
                    .password_file = pg_dir / "password",
                    .password = "Abcdefgh12345678"});
  ASSERT_TRUE(earlier.Setup().ok());
  if (leave_running) {
    // The object goes out of scope without a Stop, and the test counts on the server to keep
    // running.
    ASSERT_TRUE(earlier.Start().ok());
  }
}

TEST_F(NativeTest, LaterLaunchesSkipSetUpAndHandleAPidFileLeftBehind) {
  // Both cases expect the same steps: a leftover pid file is announced as a server left running
  // even when its number belongs to another process. No set-up step appears, since the cluster
  // exists.
  const std::string later_steps =
      "Stopping PostgreSQL left running by an earlier launch|Starting PostgreSQL|Starting the sidecar|"
      "Opening records|Opening the lab|";
  {
    SCOPED_TRACE("a server still running on the cluster is stopped");
    // The first case's lock is still held, so a shared folder would refuse the second launch.
    testing::ScratchDir own{"ot-shell"};
    data_dir = own / "data";
    EarlierLaunch(data_dir, true);
    auto native = Launch("serve");
    Value record = Settle(*native);
    ASSERT_EQ(ErrorOf(record), "<null>");
    EXPECT_EQ(StepsOf(record), later_steps);
    // A server that was really stopped leaves no pid file to set aside.
    EXPECT_FALSE(fs::exists(data_dir / "postgres" / "data" / "postmaster.pid.stale"));
    native->Stop();
  }
  {
    SCOPED_TRACE("a number that a reboot gave to another process is left alone");
    testing::ScratchDir own{"ot-shell"};
    data_dir = own / "data";
    EarlierLaunch(data_dir, false);
    // Imitates the start of a pid file: the process number on the first line, here the test's own,
    // and the data folder on the second.
    std::ofstream(data_dir / "postgres" / "data" / "postmaster.pid")
        << ::getpid() << "\n"
        << (data_dir / "postgres" / "data").string() << "\n";
    auto native = Launch("serve");
    Value record = Settle(*native);
    ASSERT_EQ(ErrorOf(record), "<null>");
    EXPECT_EQ(StepsOf(record), later_steps);
    // The file was moved aside instead of being acted on.
    EXPECT_TRUE(fs::exists(data_dir / "postgres" / "data" / "postmaster.pid.stale"));
    // Signal 0 delivers nothing and only asks whether the process exists; had the launch stopped
    // that number, the test itself would have ended.
    EXPECT_EQ(::kill(::getpid(), 0), 0);
    native->Stop();
  }
}

TEST_F(NativeTest, PasswordFileRules) {
  // An empty password file left by a first launch that died: drawn again, and the start succeeds.
  fs::create_directories(data_dir / "postgres");
  { std::ofstream(data_dir / "postgres" / "password"); }
  // With no PG_VERSION this is a first launch, and the empty text is not a well-formed password,
  // so a new one is drawn and written.
  auto native = Launch("serve");
  ASSERT_EQ(ErrorOf(Settle(*native)), "<null>");
  EXPECT_TRUE(WellFormedPassword(Read(data_dir / "postgres" / "password")));
  native->Stop();
}

// A usable password on a first launch is kept, because only a malformed one is replaced.
TEST_F(NativeTest, ExistingPasswordWithLineFeedIsKeptOnAFirstLaunch) {
  fs::create_directories(data_dir / "postgres");
  { std::ofstream(data_dir / "postgres" / "password") << "Abcdefgh12345678\n"; }
  auto native = Launch("serve");
  ASSERT_EQ(ErrorOf(Settle(*native)), "<null>");
  auto reply = (*native->GetSidecar())->Request({{"operation", "env"}});
  // The character right after the password is the at sign, so the line feed was trimmed before the
  // URL was built.
  EXPECT_THAT(*canonjson::Encode(*reply), ::testing::HasSubstr("postgres:Abcdefgh12345678@localhost"));
  native->Stop();
}

// The folder holds nothing but PG_VERSION, which is enough to count as an existing cluster. The
// launch gives up while reading the password, before it touches the server.
TEST_F(NativeTest, ClusterWithoutPasswordFileStartsNoServer) {
  fs::create_directories(data_dir / "postgres" / "data");
  { std::ofstream(data_dir / "postgres" / "data" / "PG_VERSION") << "15\n"; }
  auto native = Launch("serve");
  EXPECT_EQ(ErrorOf(Settle(*native)), "the database exists but its password file " +
                                          (data_dir / "postgres" / "password").string() + " is missing");
  EXPECT_FALSE(fs::exists(data_dir / "postgres" / "data" / "postmaster.pid"));
  native->Stop();
}

// Covers three failures once PostgreSQL is up: a sidecar that exits at once, one that never
// reports ready, and a program that does not exist.
TEST_F(NativeTest, SidecarFailuresStopTheServerAtOnce) {
  struct Case {
    std::string mode;
    std::chrono::milliseconds limit;
    std::string error;
    std::string program = OT_FAKE_SIDECAR;
  };
  std::string last20 = "The native sidecar stopped:";
  for (int i = 6; i <= 25; ++i) last20 += "\nline " + std::to_string(i);
  ::setenv("FAKE_ERROR_LINES", "25", 1);
  const std::string missing = (dir / "no-such-sidecar").string();
  // The silent case gets a limit of 500 ms so that the test need not sit through a long wait.
  for (const Case& c : {Case{"die", 30s, last20}, Case{"silent", 500ms, "the native sidecar was not ready within 60s"},
                        Case{"serve", 30s, "starting " + missing + ": No such file or directory", missing}}) {
    SCOPED_TRACE(c.error);
    testing::ScratchDir own{"ot-shell"};
    data_dir = own / "data";
    auto native = Launch(c.mode, c.limit, c.program);
    Value record = Settle(*native);
    EXPECT_EQ(PhaseOf(record), "failed");
    EXPECT_EQ(ErrorOf(record), c.error);
    EXPECT_EQ(native->GetSidecar().error().message(), c.error);
    // The failure is shown once the server is down: no server outlives a start-up that failed.
    EXPECT_FALSE(fs::exists(data_dir / "postgres" / "data" / "postmaster.pid"));
    // The launch has already stopped its server, so this only marks the app closed; the pid file
    // must still be absent.
    native->Stop();
    EXPECT_FALSE(fs::exists(data_dir / "postgres" / "data" / "postmaster.pid"));
  }
}

// Walks through the early returns of Launch in their order. No PostgreSQL process is started in
// these cases.
TEST_F(NativeTest, FailuresBeforeTheServer) {
  struct Case {
    NativeOptions options;
    std::string error;
  };
  const fs::path missing = dir / "no-programs";
  std::vector<Case> cases;
  cases.push_back({{.data_dir = Fail("$HOME is not set")}, "locating the app data directory: $HOME is not set"});
  { std::ofstream(dir / "a-file") << "x"; }
  // A regular file stands where a parent folder is needed, so creating the data folder fails.
  cases.push_back(
      {{.data_dir = dir / "a-file" / "data"}, "creating " + (dir / "a-file" / "data").string() + ": Not a directory"});
  // The two cases from here on get past the lock before they fail.
  cases.push_back({{.data_dir = data_dir}, "the app's resource directory, which holds PostgreSQL, is unknown"});
  cases.push_back({{.data_dir = data_dir, .resources = {.postgresql = missing}},
                   "the app's PostgreSQL program files are missing (" + missing.string() + ")"});
  for (Case& c : cases) {
    SCOPED_TRACE(c.error);
    // Each launch keeps its folder's lock until the process ends: one folder per case.
    testing::ScratchDir own{"ot-shell"};
    // Only cases that use the fixture's folder are moved; the failed lookup and the path below a
    // regular file must stay as they are.
    if (c.options.data_dir && *c.options.data_dir == data_dir) c.options.data_dir = own / "data";
    // The options are moved from, and only the expected text is used afterwards.
    auto native = Native::Start(std::move(c.options));
    EXPECT_EQ(ErrorOf(Settle(*native)), c.error);
    native->Stop();
  }
}

TEST_F(NativeTest, ProgressWaitsForTheNextStep) {
  auto native = Launch("serve");
  Value first = native->Progress(0);  // returns with the first step at least
  // Compared by prefix, since further steps may have been added before the call returned.
  EXPECT_THAT(StepsOf(first), ::testing::StartsWith("Setting up PostgreSQL (first launch)|"));
  // With index 1 the first step is left out, so the answer begins with the second.
  Value next = native->Progress(1);  // blocks until "Starting PostgreSQL" or later
  EXPECT_THAT(StepsOf(next), ::testing::StartsWith("Starting PostgreSQL|"));
  Settle(*native);
  native->Stop();
}

// The same launch with the real sidecar program in place of the scripted one.
TEST_F(NativeTest, TheRealSidecarStartsAndAnswers) {
  auto native = Native::Start({.data_dir = data_dir,
                               .resources = {.postgresql = fs::path(kPostgreSQL)},
                               .keychain_service = "org.example.test",
                               .sidecar_program = OT_DESKTOP_PROGRAM});
  Value record = Settle(*native);
  ASSERT_EQ(ErrorOf(record), "<null>");
  // A prefix again, which leaves room for further progress lines from the real program.
  EXPECT_THAT(StepsOf(record), ::testing::StartsWith("Setting up PostgreSQL (first launch)|Starting PostgreSQL|"
                                                     "Starting the sidecar|Opening records|Opening the lab|"));
  auto reply = (*native->GetSidecar())->Request({{"operation", "scenario.list"}});
  ASSERT_TRUE(reply.ok()) << reply.error().message();
  const auto& object = std::get<Value::Object>(reply->V);
  // This is the first request on a new sidecar, and its id comes back as a string.
  EXPECT_EQ(std::get<std::string>(object.at("id").V), "1");
  // Either kind of reply will do: the test is about the round trip, not about what the operation
  // returns.
  EXPECT_TRUE(object.contains("result") || object.contains("error")) << *canonjson::Encode(*reply);
  native->Stop();
  // Stop waits for the server, so the pid file is gone by the time it returns.
  EXPECT_FALSE(fs::exists(data_dir / "postgres" / "data" / "postmaster.pid"));
}

}  // namespace
}  // namespace ot::shell
