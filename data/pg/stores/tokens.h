// API tokens and session revocations over the application database.
//
//   std::shared_ptr<auth::TokenStore> tokens = stores::NewTokenStore(db);
//   std::shared_ptr<auth::SessionRevocations> revocations = stores::NewSessionRevocationStore(db);
//
// Tokens live in `api_tokens` (a hash, never the text; revoked rows stay), revocation times in
// `session_revocations` (one row per user, no foreign key, so a user without a record can be
// revoked). Each operation is one statement under the store deadline; times read back in UTC.
// Both stores hold only the shared database and are safe from any number of threads.
#pragma once

#include <memory>

#include "data/pg/backend/database.h"
#include "platform/auth/credential.h"
#include "platform/auth/tokens.h"

namespace ot::stores {

// Create refuses a duplicate id, an active duplicate hash and a user without a row ("token
// store: creating token %s: %w"). FindByHash gives auth::ErrTokenNotFound, unwrapped, for no
// active row. Revoke sets the time to the database's now, also on an already revoked token.
std::shared_ptr<auth::TokenStore> NewTokenStore(std::shared_ptr<backend::Database> db);

// Revoke keeps the later of the stored time and the database's now, so a revocation never
// moves a user's time backwards. RevokedAt gives the zero time for a user never revoked.
std::shared_ptr<auth::SessionRevocations> NewSessionRevocationStore(std::shared_ptr<backend::Database> db);

}  // namespace ot::stores
