/*
 * Runs the app's start-up on a detached thread and publishes the outcome as one Phase value.
 * Launch locks the data folder, prepares the password, starts PostgreSQL, then spawns the sidecar
 * and waits until it is ready. RunLaunch turns its result, or an exception, into Ready or Failed.
 * Progress, GetSidecar and Stop wait on changed_ until that happens. mutex_ guards the phase and
 * the steps, while the server has its own mutex so that stopping it does not block readers of the
 * phase.
 */
#include "shell/native.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "core/filesystem/fsutil/fsutil.h"

namespace ot::shell {
namespace fs = std::filesystem;
using canonjson::Value;

namespace {

using namespace std::chrono_literals;

void Say(const std::string& text) { (void)WriteAll(2, "ot-desktop: " + text + "\n"); }

// The sidecar that never became ready gets a second; a ready one finishes its orderly shutdown
// (the live experiment rested, its checkpoint written) within a minute.
constexpr auto kUnreadyGrace = 1s;
constexpr auto kReadyGrace = 60s;

// Checks the shape of the bytes: the lead byte gives the length, and each byte after it must begin
// with the bits 10.
bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // For example 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4 is 14, so three; 0xF0 >> 3 is 30, so
    // four. A stray 0x80 matches none of these and gives 0, which is rejected.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n;
  }
  return true;
}

// An optional folder that is absent or not UTF-8 is passed on as an empty value instead of failing
// the launch.
std::string OptionalPath(const std::optional<fs::path>& path) {
  if (!path || !ValidUtf8(path->string())) return "";
  return path->string();
}

}  // namespace

std::shared_ptr<Native> Native::Start(NativeOptions options) {
  std::shared_ptr<Native> native(new Native(std::move(options)));
  // The thread holds its own shared pointer, so the object outlives the launch even if the caller
  // drops it.
  std::thread([native] { native->RunLaunch(); }).detach();
  return native;
}

void Native::Step(const std::string& text) {
  std::lock_guard lock(mutex_);
  steps_.push_back(text);
  changed_.notify_all();
}

// An exception that left the thread's function would end the process, so each one is caught and
// becomes a Failed phase.
void Native::RunLaunch() {
  Phase settled;
  try {
    Result<std::shared_ptr<Sidecar>> launched = Launch();
    if (launched) {
      settled = Ready{*launched};
    } else {
      settled = Failed{launched.error().message()};
    }
  } catch (const std::exception& e) {
    settled = Failed{std::string("native startup panicked: ") + e.what()};
  } catch (...) {
    settled = Failed{"native startup panicked: no message"};
  }
  if (auto* failed = std::get_if<Failed>(&settled)) {
    Say(failed->text);
    // Nothing will use the server once the start-up failed: it stops now, not when the window
    // closes, and before the failure is shown, so what the page reports is what runs.
    StopServer();
  }
  // Taken only now: stopping the server can be slow, and readers wait on changed_ until the phase
  // is set.
  std::lock_guard lock(mutex_);
  phase_ = std::move(settled);
  changed_.notify_all();
}

// Each early return leaves its cleanup to others: RunLaunch stops a server already stored in
// server_, and the folder's lock stays held.
Result<std::shared_ptr<Sidecar>> Native::Launch() {
  if (!options_.data_dir) return Fail("locating the app data directory: " + options_.data_dir.error().message());
  const fs::path dir = *options_.data_dir;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Fail("creating " + dir.string() + ": " + ec.message());

  const fs::path lock_path = dir / "instance.lock";
  // O_CLOEXEC matters for the lock: a child that inherited the descriptor would keep the flock
  // alive after the shell has gone.
  int fd = ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Fail("creating " + lock_path.string() + ": " + std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved before close, which may change errno.
    int code = errno;
    ::close(fd);
    if (code == EWOULDBLOCK)
      return Fail("Ostrel Studio is already running with this data directory (" + dir.string() +
                  "). Quit the other copy, then reopen this one.");
    return Fail("locking " + lock_path.string() + ": " + std::strerror(code));
  }
  {
    std::lock_guard lock(lock_mutex_);
    lock_fd_ = fd;
  }

  if (!options_.resources.postgresql) return Fail("the app's resource directory, which holds PostgreSQL, is unknown");
  const fs::path programs = *options_.resources.postgresql;
  if (!fs::is_directory(programs, ec))
    return Fail("the app's PostgreSQL program files are missing (" + programs.string() + ")");

  const fs::path pg_dir = dir / "postgres";
  fs::create_directories(pg_dir, ec);
  if (ec) return Fail("creating " + pg_dir.string() + ": " + ec.message());
  const fs::path data = pg_dir / "data";
  // PG_VERSION marks an existing cluster; without it this counts as a first launch.
  const bool first_launch = !fs::exists(data / "PG_VERSION", ec);

  const fs::path password_file = pg_dir / "password";
  std::string password;
  {
    std::ifstream in(password_file);
    if (in) {
      std::stringstream text;
      text << in.rdbuf();
      if (in.bad()) return Fail("reading " + password_file.string() + ": read failed");
      password = text.str();
      // White space at both ends is cut: "Abcdefgh12345678" with a line feed has begin 0 and end
      // 15, which leaves 16 characters.
      auto begin = password.find_first_not_of(" \t\r\n\v\f");
      auto end = password.find_last_not_of(" \t\r\n\v\f");
      password = begin == std::string::npos ? "" : password.substr(begin, end - begin + 1);
    } else if (!fs::exists(password_file, ec) && !first_launch) {
      return Fail("the database exists but its password file " + password_file.string() + " is missing");
    } else if (fs::exists(password_file, ec)) {
      return Fail("reading " + password_file.string() + ": " + std::strerror(errno));
    }
  }
  // A first launch that died before the password was whole left an empty or short file: before
  // the cluster exists nothing depends on the old one, so a new one is drawn.
  if (first_launch && !WellFormedPassword(password)) {
    OT_ASSIGN_OR_RETURN(password, NewPassword());
    if (Status written = fsutil::WriteBytesWithMode(password_file.string(), password, 0600); !written.ok())
      return Fail("writing " + password_file.string() + ": " + written.error().message());
  }

  if (first_launch) Step("Setting up PostgreSQL (first launch)");
  Postgres server({.programs = programs, .data = data, .password_file = password_file, .password = password});
  if (Status set_up = server.Setup(); !set_up.ok())
    return Fail("preparing PostgreSQL in " + pg_dir.string() + ": " + set_up.error().message());
  if (server.LeftRunning()) {
    Step("Stopping PostgreSQL left running by an earlier launch");
    // A failed stop is only reported; whether the launch goes on is decided by the start below.
    if (Status stopped = server.StopLeftRunning(); !stopped.ok())
      (void)WriteAll(2, "stopping the earlier PostgreSQL: " + stopped.error().message() + "\n");
  }
  Step("Starting PostgreSQL");
  if (Status started = server.Start(); !started.ok()) return Fail("starting PostgreSQL: " + started.error().message());
  // Read before the move below hands the server over to server_.
  const std::string url = server.Url();
  {
    std::lock_guard lock(server_mutex_);
    // Stored as soon as it runs, so that a failure in the steps below still has its server stopped
    // by RunLaunch.
    server_.emplace(std::move(server));
  }

  if (!ValidUtf8(dir.string())) return Fail(dir.string() + " is not valid UTF-8");
  Step("Starting the sidecar");
  std::string program = options_.sidecar_program;
  if (program.empty()) {
    // The link gives the running executable's real path, whatever the working directory or the
    // name it was started by.
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return Fail("locating the app executable: " + ec.message());
    if (!self.has_parent_path()) return Fail("the app executable has no directory");
    program = (self.parent_path() / "ot-desktop").string();
  }
  std::vector<std::string> env = ChildEnvironment({
      "OT_DESKTOP_DATABASE_URL=" + url,
      "OT_DESKTOP_DATA_DIR=" + dir.string(),
      "OT_DESKTOP_EXAMPLES=" + OptionalPath(options_.resources.examples),
      "OT_DESKTOP_CHATDOCS=" + OptionalPath(options_.resources.chatdocs),
      "OT_DESKTOP_KEYCHAIN_SERVICE=" + options_.keychain_service,
  });
  Result<Child> child = SpawnPiped(program, env);
  if (!child) return Fail("starting " + program + ": " + child.error().message());

  // Weak, because the Ready phase holds the sidecar: a strong pointer kept in its callback would
  // close a cycle. Progress lines that come after the Native is gone are dropped.
  std::weak_ptr<Native> self = weak_from_this();
  auto [sidecar, ready] = Sidecar::Start(
      *child,
      [self](const std::string& step) {
        if (auto native = self.lock()) native->Step(step);
      },
      options_.on_event);
  if (ready.wait_for(options_.ready_limit) != std::future_status::ready) {
    sidecar->Stop(kUnreadyGrace);
    return Fail("the native sidecar was not ready within 60s");
  }
  // An outcome with a value carries the failure text; an empty one means ready.
  if (ReadyOutcome outcome = ready.get(); outcome) {
    sidecar->Stop(kUnreadyGrace);
    return Fail(*outcome);
  }
  return sidecar;
}

// With two steps known, a call with 2 blocks until a third arrives or the start-up settles. After
// that it returns at once, with an empty list if no step lies at or beyond the index.
Value Native::Progress(size_t after) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !std::holds_alternative<Starting>(phase_) || after < steps_.size(); });
  Value::Array steps;
  for (size_t i = after; i < steps_.size(); ++i) steps.push_back(steps_[i]);
  Value error = nullptr;
  // Also the answer for a closed app, which the error text then tells apart from a failed start.
  std::string phase = "failed";
  if (std::holds_alternative<Starting>(phase_)) phase = "starting";
  if (std::holds_alternative<Ready>(phase_)) phase = "ready";
  if (auto* failed = std::get_if<Failed>(&phase_)) error = failed->text;
  if (std::holds_alternative<Closed>(phase_)) error = std::string(kClosing);
  return Value::Object{{"error", error}, {"phase", phase}, {"steps", steps}};
}

Result<std::shared_ptr<Sidecar>> Native::GetSidecar() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !std::holds_alternative<Starting>(phase_); });
  if (auto* ready = std::get_if<Ready>(&phase_)) return ready->sidecar;
  if (auto* failed = std::get_if<Failed>(&phase_)) return Fail(failed->text);
  return Fail(std::string(kClosing));
}

// A second call finds the phase Closed and server_ empty, so it has nothing left to stop.
void Native::Stop() {
  std::shared_ptr<Sidecar> sidecar;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !std::holds_alternative<Starting>(phase_); });
    // Copied out first, since setting the phase to Closed drops the reference held by Ready.
    if (auto* ready = std::get_if<Ready>(&phase_)) sidecar = ready->sidecar;
    // Marked closed first, so requests arriving meanwhile learn the app is closing.
    phase_ = Closed{};
    changed_.notify_all();
  }
  // Waited for without the start-up lock: the orderly shutdown may take its time.
  if (sidecar) sidecar->Stop(kReadyGrace);
  StopServer();
}

void Native::StopServer() {
  std::optional<Postgres> server;
  {
    std::lock_guard lock(server_mutex_);
    // Swapped out under the lock, so of two callers only one gets the server, and the slow stop
    // runs unlocked.
    server.swap(server_);
  }
  if (server) {
    if (Status stopped = server->Stop(); !stopped.ok())
      (void)WriteAll(2, "stopping PostgreSQL: " + stopped.error().message() + "\n");
  }
}

}  // namespace ot::shell
