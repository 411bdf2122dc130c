/*
 * Renders a server error as text and digs the SQLSTATE out of a wrapped error tree.
 */
#include "data/pg/backend/errors.h"

namespace ot::backend {

std::string ServerError::Error() const { return severity + ": " + message + " (SQLSTATE " + code + ")"; }

std::string SqlState(const ot::Error& err) {
  const ServerError* server = As<ServerError>(err);
  return server == nullptr ? std::string() : server->code;
}

}  // namespace ot::backend
