// The user records over the application database's table `users`.
//
//   std::shared_ptr<users::Store> records = stores::NewUserStore(db);
//
// Every operation checks the user id first ("user store: invalid user id %q") and runs under
// the store deadline. The home lab travels as its slug and is stored as the lab's id. Holds only
// the shared database; safe from any number of threads.
#pragma once

#include <memory>

#include "data/pg/backend/database.h"
#include "platform/auth/users/users.h"

namespace ot::stores {

std::shared_ptr<users::Store> NewUserStore(std::shared_ptr<backend::Database> db);

}  // namespace ot::stores
