#include "data/pg/backend/database.h"

#include "base/printfmt/printfmt.h"
#include "data/pg/backend/errors.h"
#include "data/pg/backend/namespace.h"

namespace ot::backend {
namespace {

Result<Row> FirstRow(Result<Outcome> outcome) {
  if (!outcome) return Fail(outcome.error());
  if (outcome->rows.empty()) return Fail(Error::From(ErrNoRows));
  return std::move(outcome->rows.front());
}

}  // namespace

Result<Outcome> Tx::Exec(const Context& ctx, std::string_view sql, const std::vector<Param>& params) {
  if (done_) return Fail("postgres: transaction already finished");
  return lease_->Exec(ctx, sql, params);
}

Result<Row> Tx::QueryRow(const Context& ctx, std::string_view sql, const std::vector<Param>& params) {
  return FirstRow(Exec(ctx, sql, params));
}

Status Tx::Commit(const Context& ctx) {
  if (done_) return Error::New("postgres: transaction already finished");
  done_ = true;
  OT_RETURN_IF_ERROR(lease_->ExecScript(ctx, "COMMIT"));
  return {};
}

Status Tx::Rollback(const Context& ctx) {
  if (done_) return Error::New("postgres: transaction already finished");
  done_ = true;
  OT_RETURN_IF_ERROR(lease_->ExecScript(ctx, "ROLLBACK"));
  return {};
}

Result<std::shared_ptr<Database>> Database::OpenWithDial(const Context& ctx, std::string_view url, std::string_view ns,
                                                         OpenOptions options) {
  OT_ASSIGN_OR_RETURN(std::string schema, SchemaName(ns));
  if (url.empty()) return Fail("postgres: empty connection string (set DATABASE_URL)");
  auto config = ParseConnConfig(url);
  if (!config) return Fail(printfmt::Errorf("postgres: parsing connection string: %w", config.error()));

  ConnFactory factory;
  factory.options = config->options;
  if (options.dialer) {
    factory.dialer = options.dialer;
  } else {
    EnvLookup env = options.env ? options.env : EnvironmentLookup();
    factory.dialer = [env](const Context& c, std::string_view network, std::string_view address) {
      return DialViaProxy(c, network, address, env);
    };
  }
  // The schema name passed validation, so double quotes around it are its exact identifier.
  factory.setup = "SET search_path TO \"" + schema +
                  "\"; SET TimeZone = 'UTC'; SET DateStyle = 'ISO, MDY'; SET bytea_output = 'hex'";

  std::shared_ptr<Database> db(new Database());
  db->schema_ = schema;
  db->pool_ = Pool::Create(factory, config->pool);

  // The lock's own connection, outside the pool, closed when the migration ends.
  Status migrated = [&]() -> Status {
    OT_ASSIGN_OR_RETURN(auto lock_conn, factory.Open(ctx));
    OT_ASSIGN_OR_RETURN(auto carried, CarriedMigrations());
    log::Logger& logger = options.logger ? *options.logger : log::Default();
    OT_RETURN_IF_ERROR(Migrate(ctx, *lock_conn, schema, carried, logger, options.lock));
    return {};
  }();
  if (!migrated.ok()) {
    db->Close();
    return Fail(migrated.error());
  }
  return db;
}

Database::~Database() { Close(); }

void Database::Close() {
  if (pool_) pool_->Close();
}

Result<Pool::Lease> Database::Acquire(const Context& ctx) { return pool_->Acquire(ctx); }

Result<Outcome> Database::Exec(const Context& ctx, std::string_view sql, const std::vector<Param>& params) {
  OT_ASSIGN_OR_RETURN(auto lease, Acquire(ctx));
  return lease->Exec(ctx, sql, params);
}

Result<std::vector<Row>> Database::Query(const Context& ctx, std::string_view sql, const std::vector<Param>& params) {
  OT_ASSIGN_OR_RETURN(auto outcome, Exec(ctx, sql, params));
  return std::move(outcome.rows);
}

Result<Row> Database::QueryRow(const Context& ctx, std::string_view sql, const std::vector<Param>& params) {
  return FirstRow(Exec(ctx, sql, params));
}

Result<Tx> Database::Begin(const Context& ctx) {
  OT_ASSIGN_OR_RETURN(auto lease, Acquire(ctx));
  OT_RETURN_IF_ERROR(lease->ExecScript(ctx, "BEGIN"));
  return Tx(std::move(lease));
}

Result<int64_t> Database::Version(const Context& ctx) {
  if (auto carried = CarriedMigrations(); !carried) return Fail(carried.error());
  auto version = [&]() -> Result<int64_t> {
    OT_ASSIGN_OR_RETURN(auto lease, Acquire(ctx));
    return AppliedVersion(ctx, *lease);
  }();
  if (!version) return Fail(printfmt::Errorf("postgres: reading migration version of %q: %w", schema_, version.error()));
  return version;
}

Status Database::DropSchema(const Context& ctx) {
  Status dropped = [&]() -> Status {
    OT_ASSIGN_OR_RETURN(auto lease, Acquire(ctx));
    OT_ASSIGN_OR_RETURN(std::string quoted, lease->QuoteIdentifier(schema_));
    OT_RETURN_IF_ERROR(lease->ExecScript(ctx, "DROP SCHEMA IF EXISTS " + quoted + " CASCADE"));
    return {};
  }();
  if (!dropped.ok()) return printfmt::Errorf("postgres: dropping schema %q: %w", schema_, dropped.error());
  return {};
}

Result<std::vector<std::string>> Database::DropStaleSchemas(const Context& ctx,
                                                            const std::function<bool(std::string_view ns)>& test) {
  OT_ASSIGN_OR_RETURN(auto lease, Acquire(ctx));
  auto listed = lease->Exec(ctx,
                            "SELECT schema_name FROM information_schema.schemata "
                            "WHERE schema_name LIKE 'ot\\_%' AND schema_name <> $1",
                            {Param(schema_)});
  if (!listed) return Fail(printfmt::Errorf("postgres: listing schemas: %w", listed.error()));
  std::vector<std::string> chosen;
  for (const Row& row : listed->rows) {
    if (row.IsNull(0)) return Fail(Error::New("postgres: reading schema name: NULL schema name"));
    const std::string& name = row.Text(0);
    const std::string ns = NamespaceOfSchema(name);
    // A name no namespace of ours could have made is never ours to drop.
    if (!ValidateNamespace(ns).ok() || SchemaName(ns).value_or("") != name) continue;
    if (test(ns)) chosen.push_back(name);
  }
  std::vector<std::string> dropped;
  for (const std::string& name : chosen) {
    Status s = [&]() -> Status {
      OT_ASSIGN_OR_RETURN(std::string quoted, lease->QuoteIdentifier(name));
      OT_RETURN_IF_ERROR(lease->ExecScript(ctx, "DROP SCHEMA IF EXISTS " + quoted + " CASCADE"));
      return {};
    }();
    if (!s.ok()) return Fail(printfmt::Errorf("postgres: dropping stale schema %q: %w", name, s.error()));
    dropped.push_back(name);
  }
  return dropped;
}

}  // namespace ot::backend
