// The shell's private PostgreSQL 15 server in the data folder.
//
//   Postgres pg({.programs = resources/"postgresql", .data = dir/"postgres"/"data",
//                .password_file = dir/"postgres"/"password", .password = pw});
//   OT_RETURN_IF_ERROR(pg.Setup());            // initdb on a first launch
//   if (pg.LeftRunning()) pg.StopLeftRunning();
//   OT_RETURN_IF_ERROR(pg.Start());            // a free loopback port, jit off, no socket folder
//   sidecar_env.push_back("OT_DESKTOP_DATABASE_URL=" + pg.Url());
//   pg.Stop();
//
// initdb writes into a sibling folder that is renamed to `data` when it is done, so a launch that
// dies mid-initdb leaves no half cluster behind. The password reaches initdb through the password
// file, never a command line. The server's output goes to `server.log` beside `data`, its input
// is /dev/null, so it keeps none of the shell's streams. Not thread-safe: one owner at a time.
#pragma once

#include <filesystem>
#include <string>

#include "base/errors/status.h"

namespace ot::shell {

struct PostgresSettings {
  std::filesystem::path programs{};       // holds bin/initdb and bin/pg_ctl
  std::filesystem::path data{};           // the cluster
  std::filesystem::path password_file{};  // the superuser's password, for initdb
  std::string password{};
  std::string host = "localhost";
};

// Whether `text`, trimmed, is a password this shell makes: 16 characters of A-Z, a-z, 0-9.
bool WellFormedPassword(std::string_view text);
// A new unpredictable password of that form.
Result<std::string> NewPassword();

class Postgres {
 public:
  explicit Postgres(PostgresSettings settings) : settings_(std::move(settings)) {}

  // Checks that the programs are PostgreSQL 15 and initialises the cluster when it has no PG_VERSION.
  Status Setup();
  // Whether the cluster holds a postmaster.pid.
  bool LeftRunning() const;
  // Stops the server named by postmaster.pid when that process is a postgres on this cluster;
  // otherwise (a reboot gave its number to another process) moves the file aside.
  Status StopLeftRunning();
  // Starts the server on a free loopback port and waits until it accepts connections.
  Status Start();
  // Stops the server started by Start (fast shutdown).
  Status Stop();
  // "postgresql://postgres:<password>@<host>:<port>/postgres?sslmode=disable"
  std::string Url() const;
  int port() const { return port_; }

 private:
  Status Run(const std::string& program, const std::vector<std::string>& args) const;

  PostgresSettings settings_;
  int port_ = 0;
};

}  // namespace ot::shell
