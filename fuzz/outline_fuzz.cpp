// Fuzz target for the lenient scenario outline: the input as a scenario text, however broken,
// outlined and written as JSON. A crash, a hang, a sanitizer report, JSON that does not parse,
// or a transition written without its "to" member is a bug.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/jsonrecord/parse.h"
#include "manage/laboratory/content/outline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ot::content::ScenarioModelUnsafe outline = ot::content::ProjectScenarioSource(text);
  const std::string json = ot::content::ToJSON(outline);
  if (!ot::jsonrecord::Parse(json).ok()) std::abort();
  size_t transitions = 0;
  for (const auto& m : outline.Machines) {
    if (!m.Fields.empty() || !m.References.empty()) std::abort();  // a text outline has neither
    for (const auto& s : m.States) transitions += s.Transitions.size();
  }
  size_t to_members = 0;
  for (size_t at = json.find("\"to\":"); at != std::string::npos; at = json.find("\"to\":", at + 1)) ++to_members;
  // A name holding "to": is written escaped (\"to\":), which the search does not match.
  if (to_members != transitions) std::abort();
  return 0;
}
