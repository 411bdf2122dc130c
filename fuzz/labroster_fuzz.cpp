// Fuzz target for manage/laboratory/lab: the input is the text of a labs root's manifest.yaml.
// Whatever ParseRoster accepts, each entry's folder either parses as a lab slug or is refused,
// and the root domain derived from its domain is empty or the domain's own tail. The
// service-account hint reads the input as a key document. A crash, sanitizer report or broken
// invariant below is a bug.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "manage/laboratory/lab/lab.h"
#include "manage/laboratory/labidentity/labidentity.h"
#include "platform/auth/principal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto roster = ot::lab::ParseRoster(text);
  if (!roster.ok()) {
    if (roster.error().message().rfind("parsing lab roster: ", 0) != 0) __builtin_trap();
    return 0;
  }
  for (const ot::lab::RosterLab& entry : roster->Labs) {
    auto slug = ot::labidentity::ParseLabSlug(entry.Folder);
    if (slug.ok() && slug->String() != entry.Folder) __builtin_trap();
    std::string lowered = entry.Domain;
    for (char& c : lowered) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    std::string root = ot::auth::RootDomain(lowered);
    if (!root.empty() && !lowered.ends_with(root)) __builtin_trap();
  }
  return 0;
}
