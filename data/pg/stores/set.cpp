#include "data/pg/stores/set.h"

namespace ot::stores {

Set NewSet(std::shared_ptr<backend::Database> db) { return Set{std::move(db)}; }

}  // namespace ot::stores
