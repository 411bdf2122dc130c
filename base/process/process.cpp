#include "base/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

extern char** environ;

namespace ot::process {
namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }
  void Reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Child side, between fork and exec: async-signal-safe calls only.
[[noreturn]] void ExecChild(int null_fd, int stderr_fd, int report_fd, const char* program, char* const argv[],
                            char* const envp[], uint64_t memory_limit) {
  auto fail = [&](int err) {
    ssize_t ignored = ::write(report_fd, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
  };
  if (::setpgid(0, 0) != 0) fail(errno);
  if (::dup2(null_fd, STDIN_FILENO) < 0 || ::dup2(null_fd, STDOUT_FILENO) < 0 || ::dup2(stderr_fd, STDERR_FILENO) < 0) {
    fail(errno);
  }
  // The report pipe is close-on-exec; move it above the standard three and close all others.
  int report = report_fd;
  if (report <= STDERR_FILENO) {
    report = ::fcntl(report_fd, F_DUPFD_CLOEXEC, 3);
    if (report < 0) fail(errno);
  }
  for (int fd = 3; fd < report; ++fd) ::close(fd);
  if (::syscall(SYS_close_range, static_cast<unsigned>(report) + 1, ~0U, 0) != 0) {
    struct rlimit files {};
    ::getrlimit(RLIMIT_NOFILE, &files);
    for (rlim_t fd = static_cast<rlim_t>(report) + 1; fd < files.rlim_cur && fd < 65536; ++fd) {
      ::close(static_cast<int>(fd));
    }
  }
  report_fd = report;
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);  // fails harmlessly for KILL, STOP
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (memory_limit > 0) {
    struct rlimit limit {
      static_cast<rlim_t>(memory_limit), static_cast<rlim_t>(memory_limit)
    };
    if (::setrlimit(RLIMIT_AS, &limit) != 0) fail(errno);
  }
  ::execve(program, argv, envp);
  fail(errno);
  ::_exit(127);
}

std::string ExitText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    const char* name = sig == SIGKILL ? "killed" : ::strsignal(sig);
    return std::string("signal: ") + (name ? name : std::to_string(sig).c_str());
  }
  return "exit status unknown";
}

}  // namespace

Outcome Run(const Context& ctx, const Command& command) {
  Outcome out;
  if (Status err = ctx.Err(); !err.ok()) {
    out.Exit = err;
    return out;
  }
  if (command.Program.empty() || command.Program.front() != '/') {
    out.Exit = Error::New("starting a program needs its absolute path, got \"" + command.Program + "\"");
    return out;
  }
  // Everything the child needs is built before the fork: it may not allocate.
  std::vector<std::string> argv_text;
  argv_text.push_back(command.Program);
  argv_text.insert(argv_text.end(), command.Args.begin(), command.Args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = command.Env;
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  Fd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (null_fd.fd < 0) {
    out.Exit = Error::New("opening /dev/null: " + ErrnoText(errno));
    return out;
  }
  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    out.Exit = Error::New("creating a pipe: " + ErrnoText(errno));
    return out;
  }
  Fd err_read(err_pipe[0]), err_write(err_pipe[1]);
  int report_pipe[2];
  if (::pipe2(report_pipe, O_CLOEXEC) != 0) {
    out.Exit = Error::New("creating a pipe: " + ErrnoText(errno));
    return out;
  }
  Fd report_read(report_pipe[0]), report_write(report_pipe[1]);

  pid_t pid = ::fork();
  if (pid < 0) {
    out.Exit = Error::New("starting " + command.Program + ": " + ErrnoText(errno));
    return out;
  }
  if (pid == 0) {
    ExecChild(null_fd.fd, err_write.fd, report_write.fd, command.Program.c_str(), argv.data(), envp.data(),
              command.MemoryLimit);
  }
  // Also set from the parent so that a kill right after the fork reaches the group.
  ::setpgid(pid, pid);
  err_write.Reset();
  report_write.Reset();

  int exec_errno = 0;
  ssize_t got;
  do {
    got = ::read(report_read.fd, &exec_errno, sizeof exec_errno);
  } while (got < 0 && errno == EINTR);
  bool exec_failed = got == static_cast<ssize_t>(sizeof exec_errno);

  bool killed = false;
  auto kill_group = [&] {
    if (!killed) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      killed = true;
    }
  };
  // Drain standard error while the child runs, looking at the context between reads.
  std::array<char, 8192> buf;
  int status = 0;
  bool reaped = false;
  while (!exec_failed) {
    if (ctx.Done()) kill_group();
    // Once killed, a descendant that left the group may still hold the pipe: stop at the reap.
    if (killed && ::waitpid(pid, &status, WNOHANG) == pid) {
      reaped = true;
      break;
    }
    struct pollfd p {
      err_read.fd, POLLIN, 0
    };
    int ready = ::poll(&p, 1, 50);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    ssize_t n = ::read(err_read.fd, buf.data(), buf.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    uint64_t room = command.StderrLimit > out.Stderr.size() ? command.StderrLimit - out.Stderr.size() : 0;
    out.Stderr.append(buf.data(), std::min<uint64_t>(room, static_cast<uint64_t>(n)));
  }
  // The child may have closed its standard error and still run: keep watching the context.
  while (!reaped) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) reaped = true;
    if (reaped) break;
    if (done < 0 && errno != EINTR) {
      status = 0;
      break;
    }
    if (ctx.Done()) kill_group();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (exec_failed) {
    out.Exit = Error::New("starting " + command.Program + ": " + ErrnoText(exec_errno));
    return out;
  }
  out.Started = true;
  if (killed) {
    // Whatever else is left of the group goes too.
    ::kill(-pid, SIGKILL);
    out.Exit = Error::New("signal: killed");
    return out;
  }
  if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) out.Exit = Error::New(ExitText(status));
  return out;
}

Result<std::string> LookPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  return LookPath(name, path ? path : "");
}

Result<std::string> LookPath(std::string_view name, std::string_view path) {
  std::string quoted = "\"" + std::string(name) + "\"";
  if (name.empty() || name.find('/') != std::string_view::npos) {
    return Fail("exec: " + quoted + ": not a program name");
  }
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view dir = path.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir.front() != '/') continue;
    std::string full = std::string(dir) + "/" + std::string(name);
    struct stat st {};
    if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(full.c_str(), X_OK) == 0) return full;
  }
  return Fail("exec: " + quoted + ": executable file not found in $PATH");
}

std::vector<std::string> AllowedEnvironment() {
  static constexpr std::array<const char*, 9> kNames{"PATH",     "HOME",        "TMPDIR", "LANG", "LC_ALL",
                                                     "LC_CTYPE", "LC_MESSAGES", "TZ",     "USER"};
  std::vector<std::string> env;
  for (const char* name : kNames) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

}  // namespace ot::process
