// The migrations carried in the program and the runner that applies them.
//
//   OT_ASSIGN_OR_RETURN(auto carried, CarriedMigrations());   // ascending versions
//   OT_ASSIGN_OR_RETURN(int applied, Migrate(ctx, conn, "ot_local", carried, logger));
//
// Each file of the folder `migrations` is named by its version, an underscore and a
// description, with the suffix ".sql"; it holds an up section after "-- +migrate Up" and a down
// section after "-- +migrate Down". Only up sections are ever run.
//
// The runner keeps its bookkeeping in the table goose_db_version of the schema (id, version_id,
// is_applied, tstamp: one row per applied version, and a row of version 0 made with the table),
// a layout other builds of the runner read as well. The whole run holds the session advisory lock
// MigrationLockID(schema) on the one connection it is given, tried once and then every 5 seconds
// up to 60 more times; the schema is created under the lock; versions are applied strictly in
// ascending order, each file together with its version row in one transaction, so a failure
// leaves the schema at the last version committed. A version below the highest applied that was
// never applied, or an applied version this build does not carry, fails the run before anything
// is applied. The lock is released with retries every 2 seconds up to 30 more times.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/log/log.h"
#include "data/pg/backend/conn.h"

namespace ot::backend {

struct MigrationFile {
  std::string_view name;
  std::string_view text;
};

// The files as carried (generated from the folder at build time), in name order.
std::span<const MigrationFile> EmbeddedMigrationFiles();

struct Migration {
  int64_t version = 0;
  std::string name;  // the file name
  std::string up;
};

// Reads migration files into migrations in ascending version order; fails on a name without a
// version, a repeated version, or a file without its up section.
Result<std::vector<Migration>> ParseMigrations(std::span<const MigrationFile> files);
// The carried files, parsed ("postgres: opening embedded migrations: %w" on failure).
Result<std::vector<Migration>> CarriedMigrations();

inline constexpr std::string_view kVersionTable = "goose_db_version";

// How often the lock is tried and released; tests shorten the waits.
struct LockPolicy {
  std::chrono::milliseconds lock_retry = std::chrono::seconds(5);
  int lock_attempts = 60;
  std::chrono::milliseconds unlock_retry = std::chrono::seconds(2);
  int unlock_attempts = 30;
};

// Takes the lock on `conn`, creates the schema, applies what is pending and releases the lock.
// Returns how many migrations were applied; logs "postgres: migrations applied" with `schema`
// and `count` when that is at least one. `conn` must already have its search path set to the
// schema.
Result<int> Migrate(const Context& ctx, Conn& conn, std::string_view schema, std::span<const Migration> migrations,
                    log::Logger& logger, const LockPolicy& policy = {});

// The highest applied version recorded in the schema's version table (0 when there is none).
Result<int64_t> AppliedVersion(const Context& ctx, Conn& conn);

}  // namespace ot::backend
