// The application database: one PostgreSQL schema per store namespace, opened with its schema
// created and migrated, and the set of stores over it.
//
//   OT_ASSIGN_OR_RETURN(auto db, pg::Open(ctx, database_url, "local"));   // schema ot_local
//   db->Stores();                                                          // the store set
//   db->Close();                                                           // at shutdown, last
//
// Open fails with "postgres: ..." texts: a namespace that fails validation (before any
// connection), an empty URL ("postgres: empty connection string (set DATABASE_URL)"), a
// connection string that cannot be read, a connection that cannot be made, or a migration that
// fails (then nothing stays open). Connections pass through the environment's HTTPS proxy when
// it names one for the server (see backend/proxy.h).
//
// Thread safety: every member may be called from any thread once Open has returned. After
// Close, stores return errors; they share the backend, so none outlives it unsafely.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "data/pg/backend/database.h"
#include "data/pg/stores/set.h"

namespace ot::pg {

class Database {
 public:
  explicit Database(std::shared_ptr<backend::Database> backend)
      : backend_(std::move(backend)), stores_(stores::NewSet(backend_)) {}

  const std::string& Schema() const { return backend_->Schema(); }
  const stores::Set& Stores() const { return stores_; }

  void Close() { backend_->Close(); }
  Result<int64_t> Version(const Context& ctx) { return backend_->Version(ctx); }
  Status DropSchema(const Context& ctx) { return backend_->DropSchema(ctx); }
  Result<std::vector<std::string>> DropStaleSchemas(const Context& ctx,
                                                    const std::function<bool(std::string_view ns)>& test) {
    return backend_->DropStaleSchemas(ctx, test);
  }

 private:
  std::shared_ptr<backend::Database> backend_;
  stores::Set stores_;
};

// Opens the namespace's schema with the proxy-aware dial and the process logger. (A caller that
// needs a dialer of its own opens backend::Database::OpenWithDial and wraps it in a Database.)
Result<std::unique_ptr<Database>> Open(const Context& ctx, std::string_view url, std::string_view ns);

}  // namespace ot::pg
