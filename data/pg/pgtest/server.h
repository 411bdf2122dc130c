// A real PostgreSQL 15 server for tests, started by the test binary itself.
//
//   ot::pgtest::Server& server = ot::pgtest::Shared();    // started on first use
//   std::string url = server.FreshDatabase();              // an empty database of its own
//   auto db = ot::pg::Open(ctx, url, "local");
//
// One server per test binary: Shared() runs initdb and pg_ctl (Debian's, from
// /usr/lib/postgresql/15/bin) in a temporary folder it owns, as the `postgres` user when the test
// runs as root (the server refuses root), listening on 127.0.0.1 at a free port with its socket
// folder inside the temporary folder and fsync off. The server is stopped and the folder removed
// when the process that started it exits; a forked child that exits leaves it running.
//
// Authentication is trust for every role on loopback, except the role kPasswordRole, which must
// log in with the password kPasswordRolePassword by scram-sha-256.
//
// Thread safety: Shared() and every member may be called from any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"

namespace ot::pgtest {

inline constexpr std::string_view kPasswordRole = "ot_password_user";
inline constexpr std::string_view kPasswordRolePassword = "correct-horse-7";

class Server {
 public:
  // Runs initdb and starts the server; fails with what initdb or pg_ctl wrote.
  static Result<std::unique_ptr<Server>> Start();
  ~Server();  // stops the server and removes its folder
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const { return port_; }
  const std::filesystem::path& folder() const { return folder_; }

  // A URL for the database `database` as the superuser `postgres`, with sslmode=disable.
  std::string Url(std::string_view database) const;
  // A keyword/value connection string for the same.
  std::string KeywordValue(std::string_view database) const;

  // Creates a new empty database with a name never used before in this server and returns its
  // URL. Aborts the test binary's current test (through a thrown std::runtime_error) when the
  // server cannot make one.
  std::string FreshDatabase();

  // Runs `sql` (one or more statements) on `database` as the superuser.
  Status Exec(std::string_view database, std::string_view sql) const;

 private:
  Server() = default;
  Status Run(const std::string& program, const std::vector<std::string>& args) const;

  std::filesystem::path folder_;
  int port_ = 0;
  int owner_pid_ = 0;
  std::mutex mutex_;
  int next_database_ = 0;
};

// The test binary's server, started on first use and stopped at exit. Throws std::runtime_error
// when it cannot be started, which fails the calling test with the reason.
Server& Shared();

}  // namespace ot::pgtest
