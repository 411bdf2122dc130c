// The scenario route group's table: every route in its fixed order with its guard, handler
// name and whether its handler is built here yet. RegisterRoutes reads this table; so do the
// tests, which compare what was registered with it.
#pragma once

#include <span>
#include <string_view>

namespace ot::scenario {

enum class Guard { kNone, kLabID, kWorkbenchID, kSlugs };

// Where a row's handler stands: built by this group, registered with its guard and a 501
// answer until its handler comes, or left out (the path answers 404) until then.
enum class Built { kHere, kGuardOnly, kAbsent };

struct RouteRow {
  std::string_view Pattern;  // "METHOD /path", relative to the /api mount point
  scenario::Guard Guard;
  std::string_view Handler;
  scenario::Built Built;
};

// All rows in order.
std::span<const RouteRow> RouteTable();

}  // namespace ot::scenario
