// Reading the findings of a pass in tests: each rule finding as "<code> <path> | <message>"
// (the path part empty when it has none), each plain error as its text, in the order raised.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/errors/error.h"
#include "core/engine/issue/rule.h"

namespace ot::load::testing {

inline void AppendFindingLines(const Error& err, std::vector<std::string>& out) {
  if (err.is_join()) {
    for (const Error& member : err.causes()) AppendFindingLines(member, out);
    return;
  }
  if (const issue::Violation* v = PayloadOf<issue::Violation>(err)) {
    out.push_back(std::string(v->Rule->Code) + " " + v->Path.String() + " | " + v->Error());
    return;
  }
  out.push_back(err.message());
}

inline std::vector<std::string> FindingLines(const std::optional<Error>& err) {
  std::vector<std::string> out;
  if (err.has_value()) AppendFindingLines(*err, out);
  return out;
}

inline std::vector<std::string> FindingLines(const issue::Warnings& warnings) {
  std::vector<std::string> out;
  for (const issue::Violation& v : warnings)
    out.push_back(std::string(v.Rule->Code) + " " + v.Path.String() + " | " + v.Error());
  return out;
}

}  // namespace ot::load::testing
