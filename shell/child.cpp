/*
 * Starts a program with pipes on its standard streams, builds the environment to give it, and
 * writes to a descriptor in full. SpawnPiped makes all its pipes before the spawn and on failure
 * closes what it has opened, so a caller gets either three open descriptors, which it then owns,
 * or none.
 */
#include "shell/child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace ot::shell {
namespace {

void CloseAll(std::initializer_list<int> fds) {
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
}

// Tests the name alone: OT_X=1 and ANTHROPIC_API_KEY=k are private, X=OT_1 is not.
bool Private(std::string_view entry) {
  std::string_view name = entry.substr(0, entry.find('='));
  return name.starts_with("OT_") || name.ends_with("_API_KEY");
}

}  // namespace

std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (!Private(*entry)) env.emplace_back(*entry);
  }
  // Added after the filter, so extra may itself carry OT_ or _API_KEY names.
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

Result<Child> SpawnPiped(const std::string& program, const std::vector<std::string>& env) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return Fail(Error::New(std::strerror(errno)));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    // Saved before the closes, since close may change errno.
    int code = errno;
    CloseAll({in[0], in[1]});
    return Fail(Error::New(std::strerror(code)));
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    int code = errno;
    CloseAll({in[0], in[1], out[0], out[1]});
    return Fail(Error::New(std::strerror(code)));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 onto 0, 1 and 2 clears close-on-exec on the copies only.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setpgroup(&attr, 0);
  // An attribute takes effect only when its flag is set here. Process group 0 makes the child the
  // leader of a new group.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
  std::vector<char*> envp;
  for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  // The error number is the return value, so errno is not consulted.
  int code = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The child's ends must go: while the shell held out[1] or err[1] open, reading the other end
  // would never reach end of file after the child exits.
  CloseAll({in[0], out[1], err[1]});
  if (code != 0) {
    CloseAll({in[1], out[0], err[0]});
    return Fail(Error::New(std::strerror(code)));
  }
  return Child{.pid = pid, .stdin_fd = in[1], .stdout_fd = out[0], .stderr_fd = err[0]};
}

}  // namespace ot::shell
