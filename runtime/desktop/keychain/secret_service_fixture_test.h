// A real Secret Service for tests: gnome-keyring's secrets component under a session bus of its
// own (dbus-run-session) in a temporary home, unlocked with a test password, and secret-tool as
// an independent reader of its items.
//
//   static void SetUpTestSuite() { keychain::TestSecretService::Start(); }   // before any thread
//   static void TearDownTestSuite() { keychain::TestSecretService::Stop(); }
//   EXPECT_EQ(keychain::TestSecretService::CountItems("org.x.test", "lab/<id>/openai"), 1);
#pragma once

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
#include <string_view>
#include <vector>

#include "base/testing/scratch_dir.h"

namespace ot::keychain {

// Runs `argv` with exactly `env`, stdin and stdout on close-on-exec pipes of ours; the child's
// pid, the write end of its stdin and the read end of its stdout.
struct Child {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
};

inline Child Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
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

inline std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  return text;
}

inline std::string ReadLine(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

// A session bus with gnome-keyring's Secret Service on it for the life of a test suite. The bus
// address is put into this process's environment, so Start runs before any thread does; the
// shell under dbus-run-session waits for its stdin to close.
class TestSecretService {
 public:
  static void Start() {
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
  static void Stop() {
    if (child_.in >= 0) close(child_.in);
    if (child_.pid > 0) waitpid(child_.pid, nullptr, 0);
    if (child_.out >= 0) close(child_.out);
    child_ = Child{};
    delete folder_;
    folder_ = nullptr;
  }

  // Items of the service and account, counted by secret-tool as an independent reader.
  static int CountItems(std::string_view service, std::string_view account) {
    const std::string command = "secret-tool search --all service '" + std::string(service) + "' account '" +
                                std::string(account) + "' 2>/dev/null";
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

 private:
  static inline testing::ScratchDir* folder_ = nullptr;
  static inline Child child_;
};

}  // namespace ot::keychain
