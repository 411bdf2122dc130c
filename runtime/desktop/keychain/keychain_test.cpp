// The keychain against a real Secret Service: gnome-keyring under its own session bus, started
// by the test in a temporary home.
#include "runtime/desktop/keychain/keychain.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/testing/scratch_dir.h"
#include "base/testing/status_matchers.h"

extern char** environ;

namespace ot::keychain {
namespace {

using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;
using ::testing::HasSubstr;

constexpr const char* kService = "org.ostrel.studio.test";

// Runs `argv` with exactly `env`, stdin and stdout on close-on-exec pipes of ours; the child's
// pid, the write end of its stdin and the read end of its stdout.
struct Child {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
};

Child Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int to_child[2], from_child[2];
  if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  Child child;
  if (posix_spawnp(&child.pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(to_child[0]);
  close(from_child[1]);
  child.in = to_child[1];
  child.out = from_child[0];
  return child;
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  return text;
}

std::string ReadLine(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

// A session bus with gnome-keyring's Secret Service on it, unlocked with a test password, for
// the life of the test suite. The bus address is put into this process's environment before
// any thread runs; the shell under dbus-run-session waits for its stdin to close.
class SecretService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new testing::ScratchDir("ot-keychain");
    const auto home = folder_->path() / "home", data = folder_->path() / "data", run = folder_->path() / "run";
    for (const auto& dir : {home, data, run}) std::filesystem::create_directories(dir);
    std::filesystem::permissions(run, std::filesystem::perms::owner_all);
    // The daemon runs in the foreground so that the shell can stop it when the suite ends; the
    // address is printed once the Secret Service owns its bus name (at most ten seconds).
    const std::string script =
        "printf %s \"$OT_TEST_KEYRING_PASSWORD\" | gnome-keyring-daemon --foreground --unlock --components=secrets "
        ">/dev/null 2>&1 & keyring=$!; tries=0; "
        "until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
        "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; do "
        "tries=$((tries+1)); [ $tries -gt 200 ] && break; sleep 0.05; done; "
        "echo \"$DBUS_SESSION_BUS_ADDRESS\"; read ignored; kill $keyring; wait $keyring";
    child_ = Spawn({"dbus-run-session", "--", "sh", "-c", script},
                   {"PATH=/usr/bin:/bin", "HOME=" + home.string(), "XDG_DATA_HOME=" + data.string(),
                    "XDG_RUNTIME_DIR=" + run.string(), "OT_TEST_KEYRING_PASSWORD=keyring-test-password"});
    ASSERT_GT(child_.pid, 0) << "cannot start dbus-run-session";
    const std::string address = ReadLine(child_.out);
    ASSERT_THAT(address, ::testing::StartsWith("unix:")) << "no session bus";
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    unsetenv("DISPLAY");
  }
  static void TearDownTestSuite() {
    if (child_.in >= 0) close(child_.in);
    if (child_.pid > 0) waitpid(child_.pid, nullptr, 0);
    if (child_.out >= 0) close(child_.out);
    delete folder_;
  }

  // Items of the service and account, counted by secret-tool as an independent reader.
  static int CountItems(const std::string& account) {
    const std::string command =
        std::string("secret-tool search --all service '") + kService + "' account '" + account + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    int items = 0;
    char line[4096];
    while (fgets(line, sizeof line, pipe) != nullptr) {
      if (std::string_view(line).starts_with("[/")) ++items;
    }
    pclose(pipe);
    return items;
  }

  const Context ctx_ = Context::Background();
  static inline testing::ScratchDir* folder_ = nullptr;
  static inline Child child_;
};

secrets::Owner UserKey(std::string id) { return {"user", std::move(id), secrets::CredentialAnthropic}; }

TEST_F(SecretService, ItemsPerOwner) {
  auto chain = New(kService);
  ASSERT_THAT(chain, IsOk());
  const secrets::Owner owner = UserKey("u-1");

  auto nothing = (*chain)->Get(ctx_, owner);
  ASSERT_THAT(nothing, IsOk());
  EXPECT_FALSE(nothing->Set());
  EXPECT_THAT((*chain)->Delete(ctx_, owner), IsOk());

  ASSERT_THAT((*chain)->Set(ctx_, owner, secrets::APIKey("sk-first")), IsOk());
  ASSERT_THAT((*chain)->Set(ctx_, owner, secrets::APIKey("sk-second")), IsOk());
  EXPECT_EQ(CountItems("user/u-1/anthropic"), 1);
  EXPECT_EQ((*chain)->Get(ctx_, owner)->Reveal(), "sk-second");

  // Bytes come back as they went in.
  const std::string odd = "  sk line one\nline two\t \n";
  const secrets::Owner lab = secrets::LabGitHubPAT("6f1c2a3e-0b4d-4e5f-8a9b-0c1d2e3f4a5b");
  ASSERT_THAT((*chain)->Set(ctx_, lab, secrets::APIKey(odd)), IsOk());
  EXPECT_TRUE((*chain)->Get(ctx_, lab)->Reveal() == odd);
  EXPECT_EQ((*chain)->Get(ctx_, owner)->Reveal(), "sk-second") << "owners are apart";

  // An empty key deletes.
  ASSERT_THAT((*chain)->Set(ctx_, owner, secrets::APIKey()), IsOk());
  EXPECT_EQ(CountItems("user/u-1/anthropic"), 0);
  EXPECT_FALSE((*chain)->Get(ctx_, owner)->Set());
  ASSERT_THAT((*chain)->Delete(ctx_, lab), IsOk());
  EXPECT_EQ(CountItems(lab.Path()), 0);

  // Another service's items are another keychain's.
  auto other = New("org.ostrel.studio.other");
  ASSERT_THAT((*chain)->Set(ctx_, owner, secrets::APIKey("sk-mine")), IsOk());
  EXPECT_FALSE((*other)->Get(ctx_, owner)->Set());
}

TEST_F(SecretService, ACallerThatGaveUpStopsTheCall) {
  auto chain = New(kService);
  ASSERT_THAT(chain, IsOk());
  Context::Cancellable gone = Context::WithCancel(ctx_);
  gone.cancel(std::nullopt);
  EXPECT_THAT((*chain)->Set(gone.ctx, UserKey("u-2"), secrets::APIKey("sk-late")),
              StatusIs(HasSubstr("keychain: writing user/u-2/anthropic: stopped before the Secret Service answered")));
  EXPECT_EQ(CountItems("user/u-2/anthropic"), 0);
}

TEST_F(SecretService, OwnersAreCheckedFirstAndServicesNamed) {
  EXPECT_THAT(New(""), StatusIs("keychain: no service"));
  auto chain = New(kService);
  EXPECT_THAT((*chain)->Get(ctx_, UserKey("../x")), StatusIs("secret store: invalid owner id \"../x\""));
  EXPECT_THAT((*chain)->Set(ctx_, {"user", "u-1", secrets::CredentialGitHubPAT}, secrets::APIKey("ghp")),
              StatusIs("secret store: credential kind \"github-pat\" is lab-only"));
  EXPECT_THAT((*chain)->Delete(ctx_, {"team", "u-1", secrets::CredentialOpenAI}),
              StatusIs("secret store: unknown owner kind \"team\""));
}

// Runs in a child of the test below, with no session bus, no display and an empty home.
TEST(KeychainWithoutService, Alone) {
  if (std::getenv("OT_KEYCHAIN_ALONE") == nullptr) GTEST_SKIP() << "run by NoSecretServiceIsAClearError";
  auto chain = New(kService);
  ASSERT_THAT(chain, IsOk());
  const Context ctx = Context::Background();
  const secrets::Owner owner = UserKey("u-9");
  for (const Status& status :
       {Status((*chain)->Get(ctx, owner).error()), (*chain)->Set(ctx, owner, secrets::APIKey("sk-nowhere-to-go")),
        (*chain)->Delete(ctx, owner)}) {
    ASSERT_FALSE(status.ok());
    EXPECT_THAT(status.error().message(), HasSubstr("no Secret Service is reachable on the session bus"));
    EXPECT_TRUE(status.error().message().find("sk-nowhere-to-go") == std::string::npos);
  }
}

TEST(KeychainWithoutService, NoSecretServiceIsAClearError) {
  testing::ScratchDir home("ot-keychain-alone");
  Child child = Spawn({"/proc/self/exe", "--gtest_filter=KeychainWithoutService.Alone", "--gtest_color=no"},
                      {"PATH=/usr/bin:/bin", "HOME=" + home.path().string(), "OT_KEYCHAIN_ALONE=1"});
  ASSERT_GT(child.pid, 0);
  close(child.in);
  const std::string output = ReadAll(child.out);
  close(child.out);
  int status = 0;
  waitpid(child.pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_THAT(output, HasSubstr("[  PASSED  ] 1 test"));
  // Nothing was written in place of the keychain (GLib may leave an empty cache folder).
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
    EXPECT_FALSE(entry.is_regular_file()) << entry.path();
  }
}

}  // namespace
}  // namespace ot::keychain
