// The set of stores over one application database.
//
// Each store holds the backend database shared and nothing else. The stores themselves come
// with their own packages' work; until then the set is the shared handle alone, and these fields
// are pending: Labs (LabStore), Workbenches (WorkbenchStore), Scenarios (ScenarioStore), Access
// (AccessStore), GuestLinks (GuestLinkStore), Moves (MoveStore), Experiments (ExperimentStore),
// Workflows.
#pragma once

#include <memory>

#include "data/pg/backend/database.h"
#include "platform/auth/credential.h"
#include "platform/auth/tokens.h"
#include "platform/auth/users/users.h"

namespace ot::stores {

struct Set {
  // The handle every store of the set is built on.
  std::shared_ptr<backend::Database> db;
  std::shared_ptr<auth::TokenStore> Tokens;
  std::shared_ptr<auth::SessionRevocations> SessionRevocations;
  std::shared_ptr<users::Store> Users;
};

// One store per field, each holding `db`.
Set NewSet(std::shared_ptr<backend::Database> db);

}  // namespace ot::stores
