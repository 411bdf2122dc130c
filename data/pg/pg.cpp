/*
 * Opens the backend and wraps it; a failed open returns before any Database is built.
 */
#include "data/pg/pg.h"

namespace ot::pg {

Result<std::unique_ptr<Database>> Open(const Context& ctx, std::string_view url, std::string_view ns) {
  OT_ASSIGN_OR_RETURN(auto backend, backend::Database::OpenWithDial(ctx, url, ns, {}));
  return std::make_unique<Database>(std::move(backend));
}

}  // namespace ot::pg
