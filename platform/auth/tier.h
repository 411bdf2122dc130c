// Tiers: what a caller may do (administration needs admin, changing a lab's keys at least
// free) and how much a run may do (MaxTurns, MaxSeedCount).
//
//   auth::Tier tier = auth::ParseTier(row.tier);        // "pro" -> TierPro; unknown -> anonymous
//   if (tier.MaxTurns() > 0) turns = std::min(turns, tier.MaxTurns());
//
// A tier is a signed integer ordered by value; the five known ones are 0 to 4. Any other value
// reads as the name "unknown" with 1000 turns and 500 seed entities. Tiers travel as their
// names everywhere outside memory. Plain values; thread-safe.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace ot::auth {

class Tier {
 public:
  constexpr Tier() = default;
  explicit constexpr Tier(int value) : value_(value) {}

  constexpr int value() const { return value_; }
  // One of the five tiers of the table (0 to 4).
  constexpr bool Known() const { return value_ >= 0 && value_ <= 4; }

  // The tier's name; "unknown" outside 0 to 4.
  std::string String() const;
  // The most turns a run started for the tier may take, and the most entities a seed may
  // make; 0 means no limit.
  int MaxTurns() const;
  int MaxSeedCount() const;

  // The name as a JSON string ("unknown" outside 0 to 4).
  Result<std::string> MarshalJSON() const;
  // Reads a JSON string: "free", "pro", "internal" and "admin" give their tiers and every other
  // string (or null) gives anonymous, without error; any other JSON value fails.
  Status UnmarshalJSON(std::string_view json);

  friend constexpr bool operator==(Tier, Tier) = default;
  friend constexpr auto operator<=>(Tier, Tier) = default;

 private:
  int value_ = 0;
};

inline constexpr Tier TierAnonymous{0};
inline constexpr Tier TierFree{1};
inline constexpr Tier TierPro{2};
inline constexpr Tier TierInternal{3};
inline constexpr Tier TierAdmin{4};

// The tier whose name equals `s` exactly; any other text (another case, surrounding spaces)
// gives TierAnonymous.
Tier ParseTier(std::string_view s);

}  // namespace ot::auth
