/*
 * Ties tier numbers, names and limits together in one table whose index is the tier's value; the
 * getters, ParseTier and both JSON methods go through it.
 */
#include "platform/auth/tier.h"

#include <array>

#include "base/jsonrecord/record.h"

namespace ot::auth {
namespace {

struct TierRow {
  std::string_view name;
  int max_turns;
  int max_seed_count;
};

// One row per tier, by value. 0 means the tier sets no limit.
constexpr std::array<TierRow, 5> kTiers = {{
    {"anonymous", 1000, 500},
    {"free", 1100, 550},
    {"pro", 1200, 600},
    {"internal", 0, 0},
    {"admin", 0, 0},
}};
constexpr TierRow kUnknown = {"unknown", 1000, 500};

// Known must accept exactly the indexes of kTiers, or this reads past the table.
const TierRow& RowOf(Tier tier) { return tier.Known() ? kTiers[static_cast<size_t>(tier.value())] : kUnknown; }

}  // namespace

std::string Tier::String() const { return std::string(RowOf(*this).name); }
int Tier::MaxTurns() const { return RowOf(*this).max_turns; }
int Tier::MaxSeedCount() const { return RowOf(*this).max_seed_count; }

Result<std::string> Tier::MarshalJSON() const { return jsonrecord::Marshal(String()); }

Status Tier::UnmarshalJSON(std::string_view json) {
  std::string name;
  // A failed read returns before the assignment, so the tier keeps its old value.
  OT_RETURN_IF_ERROR(jsonrecord::Unmarshal(json, name));
  *this = ParseTier(name);
  return {};
}

Tier ParseTier(std::string_view s) {
  for (size_t i = 0; i < kTiers.size(); ++i) {
    if (kTiers[i].name == s) return Tier(static_cast<int>(i));
  }
  // "unknown" has no row: Tier(9) is written as "unknown" and read back as 0.
  return TierAnonymous;
}

}  // namespace ot::auth
