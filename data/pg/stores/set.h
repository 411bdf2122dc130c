// The set of stores over one application database.
//
// Each store holds the backend database shared and nothing else.
#pragma once

#include <memory>

#include "data/models/workflow.h"
#include "data/pg/backend/database.h"
#include "data/pg/stores/access_store.h"
#include "data/pg/stores/experiment_store.h"
#include "data/pg/stores/guest_link_store.h"
#include "data/pg/stores/lab_store.h"
#include "data/pg/stores/move_store.h"
#include "data/pg/stores/scenario_store.h"
#include "data/pg/stores/workbench_store.h"
#include "platform/auth/credential.h"
#include "platform/auth/tokens.h"
#include "platform/auth/users/users.h"

namespace ot::stores {

struct Set {
  // The handle every store of the set is built on.
  std::shared_ptr<backend::Database> db;
  std::shared_ptr<LabStore> Labs;
  std::shared_ptr<WorkbenchStore> Workbenches;
  std::shared_ptr<ScenarioStore> Scenarios;
  std::shared_ptr<AccessStore> Access;
  std::shared_ptr<GuestLinkStore> GuestLinks;
  std::shared_ptr<MoveStore> Moves;
  std::shared_ptr<ExperimentStore> Experiments;
  std::shared_ptr<auth::TokenStore> Tokens;
  std::shared_ptr<auth::SessionRevocations> SessionRevocations;
  std::shared_ptr<users::Store> Users;
  std::shared_ptr<models::WorkflowStore> Workflows;
};

// One store per field, each holding `db`.
Set NewSet(std::shared_ptr<backend::Database> db);

}  // namespace ot::stores
