// Test helper: drives curl against a listener on loopback, as a real client would.
//
//   http::testcurl::Result r = http::testcurl::Run({"-s", "-i", url});
//   http::testcurl::Stream s({"-s", "-N", url});   // a client that stays connected
//   s.ReadUntil("\n\n");  s.Kill();
//
// Only tests include this header. The child gets its output on a pipe and no other descriptor.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace ot::http::testcurl {

struct Result {
  int exit = -1;
  std::string out;
};

class Stream {
 public:
  explicit Stream(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<std::string> all = {"curl"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "curl", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    fd_ = fds[0];
  }
  ~Stream() {
    Kill();
    if (fd_ >= 0) close(fd_);
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Reads until the output holds `marker` (true) or the time runs out or curl ends (false).
  bool ReadUntil(const std::string& marker, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (out_.find(marker) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[4096];
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return false;
      out_.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  // Reads to the end of curl's output and returns its exit status.
  int Wait() {
    char buf[4096];
    ssize_t n;
    while ((n = read(fd_, buf, sizeof buf)) > 0) out_.append(buf, static_cast<size_t>(n));
    return Reap();
  }
  // Ends the client at once, as a browser tab that closes.
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    Reap();
  }
  const std::string& Output() const { return out_; }

 private:
  int Reap() {
    if (pid_ <= 0) return exit_;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exit_;
  }
  pid_t pid_ = -1;
  int fd_ = -1;
  int exit_ = -1;
  std::string out_;
};

inline Result Run(const std::vector<std::string>& args) {
  Stream s(args);
  Result r;
  r.exit = s.Wait();
  r.out = s.Output();
  return r;
}

}  // namespace ot::http::testcurl
