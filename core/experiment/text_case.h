// Lower-casing of the texts that browse filters compare without case: catalog labels,
// dimension values, the filter texts themselves and machine names in slugs. One function for
// all of them, so a label and the filter written for it always fold alike; it maps each code
// point by the simple Unicode lower-case mapping, as the dataset's SQL `lower` does, so the
// store path and the SQL path agree on "CAFÉ" and "café".
//
//   lowerText("Café ÉTÉ");   // "café été"
//
// Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace ot::experiment {

// Each code point through its simple lower-case mapping; a byte that starts no valid UTF-8
// sequence is kept as it is (filter texts are checked for valid UTF-8 before they get here).
std::string lowerText(std::string_view text);

}  // namespace ot::experiment
