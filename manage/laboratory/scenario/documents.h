// Errors and limits of a scenario's document specifications and experiment documents.
#pragma once

#include <cstdint>

#include "base/errors/error.h"

namespace ot::labscenario {

// In the chain of a document configuration that has nothing to read, together with the
// platform's not-exist error (so a not-exist test holds for it too).
inline constexpr Sentinel ErrNoDocumentSpecs{"no document specs"};
// "no document specs: file does not exist", matching ErrNoDocumentSpecs and ErrNotExist.
Error NoDocumentSpecs();
inline constexpr Sentinel ErrDocumentTemplate{"template file"};

}  // namespace ot::labscenario
