// The text form of entity ids, as views, logs and seed files show them.
//
//   FormatID("Coffee Shop", 7);                      // "CoffeeShop-00000007"
//   ParseID("Coffee Shop", "CoffeeShop-00000007");   // 7
//   ParseID("Coffee Shop", "7");                     // 7
//   ParseID("Coffee Shop", "CoffeeShop--5");         // error: a seq starts at 1
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "core/engine/model/index.h"

namespace ot::model {

// The largest entity id. Ids are handed out upward from the largest in use and never past
// this one, so they never wrap; seed files may use ids up to kMaxSeedID, which leaves 2^62 ids
// for the births of any run.
inline constexpr EntityID kMaxEntityID = INT64_MAX;
inline constexpr EntityID kMaxSeedID = int64_t{1} << 62;

// The machine name with every space removed, "-", and the number zero-padded to at least 8
// digits ("%s-%08d").
std::string FormatID(std::string_view machine, EntityID id);

// The EntityID an id text names; sequences start at 1, so every path refuses a number below 1.
//   1. A text that reads whole as a signed decimal 64-bit integer: that number; below 1,
//      "ID %q is no entity's: a seq starts at 1".
//   2. A text beginning with the prefix (the machine name without spaces, then "-"): the rest
//      read as a signed decimal 64-bit integer; when it does not read, "invalid ID %q: %w" with
//      the number reader's error; below 1, the error of step 1.
//   3. Otherwise "ID %q missing expected prefix %q" with the text and the prefix.
Result<EntityID> ParseID(std::string_view machine, std::string_view text);

}  // namespace ot::model
