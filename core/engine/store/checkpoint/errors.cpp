/*
 * Words the checkpoint mismatch errors and builds the one for format versions. Each text names the
 * checkpoint's value before the expected one, so Got precedes Want in the arguments, although
 * FormatVersionMismatch takes want first.
 */
#include "core/engine/store/checkpoint/errors.h"

#include "base/printfmt/printfmt.h"

namespace ot::checkpoint {

std::string FormatVersionMismatchError::Error() const {
  return printfmt::Sprintf("checkpoint format version %d is not supported by this reader (want %d)", Got, Want);
}

ot::Error FormatVersionMismatch(int64_t want, int64_t got) {
  // The typed value keeps both numbers for ot::As, while the sentinel beneath it answers ot::Is.
  return ot::Error::TypedWrapping(FormatVersionMismatchError{.Want = want, .Got = got},
                                  ot::Error::From(ErrUnsupportedFormat), "*checkpoint.FormatVersionMismatchError");
}

std::string FingerprintMismatchError::Error() const {
  return printfmt::Sprintf("checkpoint config fingerprint %q does not match scenario %q", Got, Want);
}

std::string SegShiftMismatchError::Error() const {
  return printfmt::Sprintf("checkpoint: machine %q was written with segment shift %d, store uses %d", Machine, Got, Want);
}

}  // namespace ot::checkpoint
