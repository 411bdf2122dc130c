#include "data/pg/stores/set.h"

#include "data/pg/stores/workflow_store.h"

namespace ot::stores {

Set NewSet(std::shared_ptr<backend::Database> db) {
  Set set;
  set.Workflows = NewWorkflowStore(db);
  set.db = std::move(db);
  return set;
}

}  // namespace ot::stores
