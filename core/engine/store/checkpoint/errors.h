// The errors of checkpoint files that callers tell apart.
//
//   if (ot::Is(err, checkpoint::ErrUnsupportedFormat)) { ... }   // through any wrapping
//   if (auto* m = ot::As<checkpoint::FingerprintMismatchError>(err)) { ... m->Got ... }
#pragma once

#include <cstdint>
#include <string>

#include "base/errors/error.h"

namespace ot::checkpoint {

// A checkpoint written in another format version. Every reader's failure for such a checkpoint
// wraps it, so the laboratory can leave those checkpoints out of what it offers to load.
inline constexpr Sentinel ErrUnsupportedFormat{"the checkpoint was written in a format this build does not load"};

// The manifest's format version is not the one this build writes; wraps ErrUnsupportedFormat.
struct FormatVersionMismatchError {
  int64_t Want = 0;
  int64_t Got = 0;
  std::string Error() const;
};
ot::Error FormatVersionMismatch(int64_t want, int64_t got);

// The checkpoint was written from another compiled scenario.
struct FingerprintMismatchError {
  std::string Want{};  // the scenario's
  std::string Got{};   // the manifest's
  std::string Error() const;
};

// A segmented machine file written with another segment size than the store uses.
struct SegShiftMismatchError {
  std::string Machine{};
  int64_t Want = 0;  // the store's
  int64_t Got = 0;   // the manifest's
  std::string Error() const;
};

}  // namespace ot::checkpoint
