// Test helpers: the ot-desktop program run over its three pipes, and a fixture that gives it a
// fresh application database on the shared PostgreSQL server and a fresh data folder.
//
//   class XTest : public ProgramTest {};
//   TEST_F(XTest, Y) {
//     Program p(Env());
//     ASSERT_TRUE(p.ReadUntilOut("{\"ready\":true}\n"));
//     p.Send("{\"id\":\"1\",\"operation\":\"run.status\"}\n");
//   }
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "base/testing/scratch_dir.h"
#include "data/pg/pgtest/server.h"
#include "runtime/desktop/test_pipes.h"

namespace ot::desktop {

using namespace std::chrono_literals;

// One run of the program with its standard streams on pipes and an environment of our own.
class Program {
 public:
  explicit Program(const std::map<std::string, std::string>& env) {
    std::vector<std::string> entries = {"PATH=/usr/bin:/bin", "HOME=/nonexistent"};
    for (const auto& [k, v] : env) entries.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (std::string& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_.read, 0);
    posix_spawn_file_actions_adddup2(&actions, out_.write, 1);
    posix_spawn_file_actions_adddup2(&actions, err_.write, 2);
    std::string program = OT_DESKTOP_PROGRAM;
    char* argv[] = {program.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    in_.CloseRead();
    out_.CloseWrite();
    err_.CloseWrite();
  }
  ~Program() {
    CloseInput();
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  void Send(const std::string& line) { ASSERT_EQ(write(in_.write, line.data(), line.size()), ssize_t(line.size())); }
  void CloseInput() { in_.CloseWrite(); }
  void CloseOutput() { out_.CloseRead(); }

  // Reads both outputs until `done` holds of them or the time runs out.
  bool ReadUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd fds[2] = {{out_.read, POLLIN, 0}, {err_.read, POLLIN, 0}};
      if (poll(fds, 2, static_cast<int>(left.count())) < 0) return false;
      bool open = false;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0) continue;
        open = true;
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        char buf[4096];
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          (i == 0 ? out : err).append(buf, size_t(n));
        } else {
          (i == 0 ? out_ : err_).CloseRead();
        }
      }
      if (!open) return done();
    }
    return true;
  }
  bool ReadUntilOut(const std::string& marker) {
    return ReadUntil([&] { return out.find(marker) != std::string::npos; });
  }
  bool ReadUntilErr(const std::string& marker) {
    return ReadUntil([&] { return err.find(marker) != std::string::npos; });
  }
  // Reads to the end of both outputs and returns the exit status.
  int Wait() {
    ReadUntil([&] { return out_.read < 0 && err_.read < 0; }, 60s);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // The listener's port, from the address line on standard error.
  int Port() {
    if (!ReadUntilErr("/mcp\n")) return -1;
    std::smatch m;
    static const std::regex kLine(
        R"(ot-desktop: REST API at http://127\.0\.0\.1:(\d+)/api, MCP at http://127\.0\.0\.1:(\d+)/mcp)");
    if (!std::regex_search(err, m, kLine) || m[1] != m[2]) return -1;
    return std::stoi(m[1]);
  }

  std::string out;
  std::string err;

 private:
  testing::Pipe in_, out_, err_;
  pid_t pid_ = -1;
};

class ProgramTest : public ::testing::Test {
 protected:
  std::map<std::string, std::string> Env() {
    return {{"OT_DESKTOP_DATABASE_URL", pgtest::Shared().FreshDatabase()},
            {"OT_DESKTOP_DATA_DIR", dir_.path().string()},
            {"OT_DESKTOP_KEYCHAIN_SERVICE", "ot-desktop-test"}};
  }
  ot::testing::ScratchDir dir_;
};

}  // namespace ot::desktop
