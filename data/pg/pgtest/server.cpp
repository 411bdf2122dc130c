/*
 * Runs a throwaway PostgreSQL server out of a temporary folder. Start makes the folder, runs
 * initdb, writes the access rules, starts the server on a probed port and then creates the
 * password role, and each step needs the one before it. The command-line tools go through Run,
 * which forks and waits, while SQL goes through Exec, which opens a libpq connection per call. The
 * destructor stops the server and then deletes the folder, but only in the process that called
 * Start.
 */
#include "data/pg/pgtest/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace ot::pgtest {
namespace {

constexpr const char* kBinDir = "/usr/lib/postgresql/15/bin";

// A port the kernel considers free on 127.0.0.1 right now.
int FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  // The port stays zero, which makes bind pick a free one; getsockname then tells which. A result
  // of 0 means the probe failed.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

// Forks, runs the program with its output sent to a log in the folder, and waits for it. Anything
// but exit status 0 becomes an error that carries the log's text.
Status Server::Run(const std::string& program, const std::vector<std::string>& args) const {
  // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
  const std::string path = std::string(kBinDir) + "/" + program;
  std::vector<std::string> argv_text{path};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // These pointers refer into argv_text, so it must be complete first: growing it later could move
  // the strings and leave them dangling.
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A plain environment: nothing of the test's own (no secrets) reaches the server.
  std::string env_path = "PATH=/usr/bin:/bin", env_lang = "LC_ALL=C.UTF-8";
  char* envp[] = {env_path.data(), env_lang.data(), nullptr};
  const std::string log_path = (folder_ / (program + ".out")).string();

  uid_t uid = ::getuid();
  gid_t gid = ::getgid();
  const bool as_root = ::geteuid() == 0;
  if (as_root) {
    passwd* pw = ::getpwnam("postgres");
    if (pw == nullptr) return Error::New("pgtest: no user postgres to run the server as");
    uid = pw->pw_uid;
    gid = pw->pw_gid;
  }
  // Truncating means an error shows only the latest run of this program. The descriptor itself
  // closes on exec; the copies made by dup2 as 1 and 2 stay open.
  const int out = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return Error::New("pgtest: cannot write " + log_path);
  if (as_root && ::fchown(out, uid, gid) != 0) {
    ::close(out);
    return Error::New("pgtest: cannot hand " + log_path + " to postgres");
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(out);
    return Error::New("pgtest: fork failed");
  }
  if (pid == 0) {
    // Groups and gid go before uid, because after setuid the process no longer has the right to
    // change them. _exit skips the exit handlers and stdio buffers copied from the parent.
    if (as_root && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) _exit(126);
    // The caller's working directory may be closed to the postgres user; the server folder is not.
    if (::chdir(folder_.c_str()) != 0) _exit(126);
    const int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execve(path.c_str(), argv.data(), envp);
    _exit(127);
  }
  ::close(out);
  int status = 0;
  // A signal can interrupt the wait, so EINTR tries again.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return Error::New("pgtest: " + program + " failed:\n" + ReadAll(log_path));
}

Result<std::unique_ptr<Server>> Server::Start() {
  std::unique_ptr<Server> server(new Server());
  // Set before any step that can fail: on an early return the destructor compares this pid, and
  // with 0 it would leave the folder behind.
  server->owner_pid_ = ::getpid();
  std::string pattern = (std::filesystem::temp_directory_path() / "ot-pgtest-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return Fail("pgtest: cannot make a temporary folder");
  server->folder_ = pattern;
  // mkdtemp creates the folder for its owner alone, so postgres could not enter it without the
  // change of owner.
  if (::geteuid() == 0) {
    passwd* pw = ::getpwnam("postgres");
    if (pw == nullptr || ::chown(pattern.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
      return Fail("pgtest: cannot hand " + pattern + " to postgres");
    }
  }
  const std::filesystem::path data = server->folder_ / "data";
  OT_RETURN_IF_ERROR(server->Run(
      "initdb", {"-D", data.string(), "-U", "postgres", "--auth=trust", "--encoding=UTF8", "--locale=C", "--no-sync"}));
  // Trust on loopback, except one role that must prove its password.
  {
    // PostgreSQL applies the first matching line, so the password role's line must stand above the
    // general trust line.
    std::ofstream hba(data / "pg_hba.conf", std::ios::trunc);
    hba << "local all all trust\n"
        << "host all " << kPasswordRole << " 127.0.0.1/32 scram-sha-256\n"
        << "host all all 127.0.0.1/32 trust\n";
  }
  // A free port can be taken between the probe and the server's bind: try a few.
  Status started = Error::New("pgtest: no free port");
  for (int attempt = 0; attempt < 5 && !started.ok(); ++attempt) {
    server->port_ = FreeLoopbackPort();
    // No port this time; started still holds an error, so the loop goes on until its five attempts
    // are used up.
    if (server->port_ == 0) continue;
    const std::string options = "-c listen_addresses=127.0.0.1 -c port=" + std::to_string(server->port_) +
                                " -c unix_socket_directories=" + server->folder_.string() +
                                " -c fsync=off -c synchronous_commit=off -c full_page_writes=off"
                                " -c max_connections=200 -c shared_buffers=16MB -c password_encryption=scram-sha-256";
    // With -w, pg_ctl returns once the server accepts connections or 60 seconds pass, so the Exec
    // below can connect at once.
    started = server->Run("pg_ctl", {"start", "-w", "-t", "60", "-D", data.string(), "-l",
                                     (server->folder_ / "server.log").string(), "-o", options});
  }
  OT_RETURN_IF_ERROR(started);
  // The server was started with password_encryption=scram-sha-256, so the password is stored in
  // the form the role's access line requires.
  OT_RETURN_IF_ERROR(server->Exec("postgres", "CREATE ROLE " + std::string(kPasswordRole) +
                                                  " LOGIN SUPERUSER PASSWORD '" + std::string(kPasswordRolePassword) +
                                                  "'"));
  return server;
}

Server::~Server() {
  // A forked child (a second process of a race test) shares the server but does not own it.
  if (::getpid() != owner_pid_) return;
  // port_ may be set even though every start attempt failed, so the result of the stop is ignored.
  // An immediate stop skips the orderly shutdown, which is no loss as the data is deleted next.
  if (port_ != 0) (void)Run("pg_ctl", {"stop", "-m", "immediate", "-w", "-D", (folder_ / "data").string()});
  std::error_code ec;
  // The error_code overload reports failure without throwing, as a destructor must not throw.
  std::filesystem::remove_all(folder_, ec);
}

std::string Server::Url(std::string_view database) const {
  return "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/" + std::string(database) + "?sslmode=disable";
}

std::string Server::KeywordValue(std::string_view database) const {
  return "host=127.0.0.1 port=" + std::to_string(port_) + " user=postgres dbname=" + std::string(database) +
         " sslmode=disable";
}

std::string Server::FreshDatabase() {
  std::string name;
  {
    // The lock covers only the counter, so parallel callers do not wait for each other's CREATE
    // DATABASE. The pid keeps names apart after a fork, when parent and child count on from the
    // same number: process 42 starts with test_42_0.
    std::lock_guard lock(mutex_);
    name = "test_" + std::to_string(::getpid()) + "_" + std::to_string(next_database_++);
  }
  if (Status s = Exec("postgres", "CREATE DATABASE " + name); !s.ok()) throw std::runtime_error(s.error().message());
  return Url(name);
}

Status Server::Exec(std::string_view database, std::string_view sql) const {
  const std::string conninfo = KeywordValue(database);
  PGconn* conn = PQconnectdb(conninfo.c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    // libpq owns the message, so it is copied before PQfinish, which is due even when the
    // connection failed.
    std::string message = PQerrorMessage(conn);
    PQfinish(conn);
    return Error::New("pgtest: connecting: " + message);
  }
  PGresult* res = PQexec(conn, std::string(sql).c_str());
  // For several statements PQexec returns the last result, or the one that failed, where it stops.
  const ExecStatusType st = PQresultStatus(res);
  std::string message = PQresultErrorMessage(res);
  PQclear(res);
  PQfinish(conn);
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) return Error::New("pgtest: " + message);
  return {};
}

Server& Shared() {
  static std::once_flag once;
  static Server* server = nullptr;
  static std::string failure;
  // A failed start is remembered, not thrown: an exception leaving call_once would let the next
  // caller start over, whereas now every caller gets the same reason at once.
  std::call_once(once, [] {
    auto started = Server::Start();
    if (!started) {
      failure = started.error().message();
      return;
    }
    server = started->release();
    // A forked child that calls exit runs this handler too; the pid check in the destructor then
    // leaves the server running.
    std::atexit([] { delete server; });
  });
  if (server == nullptr) throw std::runtime_error(failure);
  return *server;
}

}  // namespace ot::pgtest
