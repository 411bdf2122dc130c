#include "data/pg/stores/set.h"

#include "data/pg/stores/tokens.h"
#include "data/pg/stores/users.h"
#include "data/pg/stores/workflow_store.h"

namespace ot::stores {

Set NewSet(std::shared_ptr<backend::Database> db) {
  Set set;
  set.db = db;
  set.Labs = std::make_shared<LabStore>(db);
  set.Workbenches = std::make_shared<WorkbenchStore>(db);
  set.Scenarios = std::make_shared<ScenarioStore>(db);
  set.Access = std::make_shared<AccessStore>(db);
  set.GuestLinks = std::make_shared<GuestLinkStore>(db);
  set.Moves = std::make_shared<MoveStore>(db);
  set.Experiments = std::make_shared<ExperimentStore>(db);
  set.Tokens = NewTokenStore(db);
  set.SessionRevocations = NewSessionRevocationStore(db);
  set.Users = NewUserStore(db);
  set.Workflows = NewWorkflowStore(db);
  return set;
}

}  // namespace ot::stores
