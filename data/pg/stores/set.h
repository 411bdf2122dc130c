// The set of stores over one application database.
//
// Each store holds the backend database shared and nothing else. The stores themselves come
// with their own packages' work; until then the set is the shared handle alone, and these fields
// are pending: Labs (LabStore), Workbenches (WorkbenchStore), Scenarios (ScenarioStore), Access
// (AccessStore), GuestLinks (GuestLinkStore), Moves (MoveStore), Experiments (ExperimentStore),
// Users, Tokens and SessionRevocations.
#pragma once

#include <memory>

#include "data/models/workflow.h"
#include "data/pg/backend/database.h"

namespace ot::stores {

struct Set {
  // The handle every store of the set is built on.
  std::shared_ptr<backend::Database> db;
  std::shared_ptr<models::WorkflowStore> Workflows;
};

// One store per field, each holding `db`.
Set NewSet(std::shared_ptr<backend::Database> db);

}  // namespace ot::stores
