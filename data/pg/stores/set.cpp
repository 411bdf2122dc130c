#include "data/pg/stores/set.h"

#include "data/pg/stores/tokens.h"
#include "data/pg/stores/users.h"

namespace ot::stores {

Set NewSet(std::shared_ptr<backend::Database> db) {
  Set set;
  set.Tokens = NewTokenStore(db);
  set.SessionRevocations = NewSessionRevocationStore(db);
  set.Users = NewUserStore(db);
  set.db = std::move(db);
  return set;
}

}  // namespace ot::stores
