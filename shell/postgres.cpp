/*
 * Runs a PostgreSQL cluster by calling its own command line programs and reading the files it
 * leaves in the data folder. Setup has to succeed before Start, and a server left by an earlier
 * launch is dealt with between the two. Start picks the port that Url later reports. Commands go
 * through Run, which turns a failed exit into a message carrying the program's error output.
 */
#include "shell/postgres.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/context/context.h"
#include "base/process/process.h"
#include "core/filesystem/fsutil/fsutil.h"

namespace ot::shell {
namespace fs = std::filesystem;

namespace {

// NewPassword's arithmetic depends on there being exactly 62 characters here; a change in length
// has to change its 62 and 248 too.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The result points into the caller's text, so that text must outlive it.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// A file that cannot be opened reads as empty text, the same as an empty file.
std::string ReadSmall(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Binding to port 0 lets the kernel choose a free port, and getsockname reads it back. The socket
// is closed before the server starts, so the port is only likely, not certain, to be free still.
Result<int> FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(std::string("choosing a port: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Saved first because close may overwrite errno.
    int code = errno;
    ::close(fd);
    return Fail(std::string("choosing a port: ") + std::strerror(code));
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace

// Only the local view is trimmed: a password followed by a line feed passes, but the caller's text
// still holds that line feed.
bool WellFormedPassword(std::string_view text) {
  text = Trim(text);
  return text.size() == 16 && text.find_first_not_of(kAlphabet) == std::string_view::npos;
}

Result<std::string> NewPassword() {
  std::string password;
  while (password.size() < 16) {
    // A kept byte is reduced modulo 62: 247 gives 61, the last character "9", while 248 itself is
    // already dropped. If too few bytes survive, the outer loop draws another 32.
    unsigned char bytes[32];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
      if (errno == EINTR) continue;
      return Fail(std::string("drawing a password: ") + std::strerror(errno));
    }
    // 248 = 4 * 62: bytes above it are dropped, so every character is equally likely.
    for (unsigned char b : bytes)
      if (b < 248 && password.size() < 16) password += kAlphabet[b % 62];
  }
  return password;
}

Status Postgres::Run(const std::string& program, const std::vector<std::string>& args) const {
  process::Command command{
      .Program = (settings_.programs / "bin" / program).string(), .Args = args, .Env = process::AllowedEnvironment()};
  process::Outcome outcome = process::Run(Context::Background(), command);
  if (!outcome.Exit.ok()) {
    std::string text = program + ": " + outcome.Exit.error().message();
    if (std::string_view detail = Trim(outcome.Stderr); !detail.empty()) text += ": " + std::string(detail);
    return Fail(text);
  }
  return {};
}

Status Postgres::Setup() {
  for (const char* program : {"initdb", "pg_ctl", "postgres"}) {
    if (::access((settings_.programs / "bin" / program).c_str(), X_OK) != 0)
      return Fail("no program " + (settings_.programs / "bin" / program).string());
  }
  std::error_code ec;
  // PG_VERSION marks a finished cluster, since initdb works in another folder and the data folder
  // appears only through the rename below.
  if (fs::exists(settings_.data / "PG_VERSION", ec)) {
    // The cluster format changes with the major version: one made by another major is refused.
    std::string major(Trim(ReadSmall(settings_.data / "PG_VERSION")));
    if (major != "15") return Fail("the database was made by PostgreSQL " + major + ", not 15");
    return {};
  }

  fs::path building = settings_.data;
  // Appends to the last name instead of adding a child: "data" becomes "data.initdb" beside it, so
  // the rename stays within one parent folder.
  building += ".initdb";
  // Clears what an interrupted initdb left, because initdb refuses a folder that is not empty.
  fs::remove_all(building, ec);
  OT_RETURN_IF_ERROR(Run("initdb", {"-D", building.string(), "-U", "postgres", "--auth=password",
                                    "--pwfile=" + settings_.password_file.string(), "--encoding=UTF8", "--no-locale"}));
  fs::remove_all(settings_.data, ec);  // an empty or partial folder of an older launch
  fs::rename(building, settings_.data, ec);
  if (ec) return Fail("renaming " + building.string() + " to " + settings_.data.string() + ": " + ec.message());
  // The rename changed the parent folder's entries, so the parent is what gets synced.
  return fsutil::SyncDir(settings_.data.parent_path().string());
}

bool Postgres::LeftRunning() const {
  std::error_code ec;
  return fs::exists(settings_.data / "postmaster.pid", ec);
}

Status Postgres::StopLeftRunning() {
  const fs::path pid_file = settings_.data / "postmaster.pid";
  std::string first_line = ReadSmall(pid_file);
  first_line = first_line.substr(0, first_line.find('\n'));
  // The file's first line holds the process id. A missing file or a line without a number gives 0,
  // which skips the process check and moves on to setting the file aside.
  long pid = std::strtol(first_line.c_str(), nullptr, 10);
  std::error_code ec;
  bool ours = false;
  if (pid > 0) {
    // A postgres server runs in its data folder; after a reboot the number may name anything.
    fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    fs::path cwd = fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec);
    // equivalent compares the folders themselves, not their spelling, so a data path that goes
    // through a symbolic link still matches.
    ours = !ec && exe.filename() == "postgres" && fs::equivalent(cwd, settings_.data, ec);
  }
  if (ours) return Run("pg_ctl", {"stop", "-D", settings_.data.string(), "-m", "fast", "-w"});
  fs::rename(pid_file, settings_.data / "postmaster.pid.stale", ec);
  if (ec) return Fail("moving aside " + pid_file.string() + ": " + ec.message());
  return {};
}

Status Postgres::Start() {
  Status started = Fail("no attempt");
  // Another program may take the chosen port before the server binds it: try a few.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Each attempt draws a new port and stores it, so after a success port_ is the one the server
    // was told to use.
    OT_ASSIGN_OR_RETURN(port_, FreeLoopbackPort());
    // Everything after -o is one argument that pg_ctl hands on to the server. The empty socket
    // directory turns Unix sockets off, leaving TCP as the only way in.
    started = Run("pg_ctl", {"start", "-w", "-t", "60", "-D", settings_.data.string(), "-l",
                             (settings_.data.parent_path() / "server.log").string(), "-o",
                             "-p " + std::to_string(port_) + " -c listen_addresses=" + settings_.host +
                                 " -c jit=off -c unix_socket_directories=''"});
    if (started.ok()) return started;
  }
  // The loop runs at least once, so this is the last attempt's error and never the "no attempt"
  // placeholder.
  return started;
}

Status Postgres::Stop() { return Run("pg_ctl", {"stop", "-D", settings_.data.string(), "-m", "fast", "-w"}); }

// The password goes in without percent-encoding, which works for the letters and digits
// NewPassword makes. Before the first Start the port is still 0.
std::string Postgres::Url() const {
  return "postgresql://postgres:" + settings_.password + "@" + settings_.host + ":" + std::to_string(port_) +
         "/postgres?sslmode=disable";
}

}  // namespace ot::shell
