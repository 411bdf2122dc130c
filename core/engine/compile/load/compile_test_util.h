// Compiling scenario texts in tests and reading their findings compactly.
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "core/engine/compile/load/load_config.h"

namespace ot::load::testing {

inline LoadResult Compile(std::string text, std::string dir = "") {
  return LoadConfig(BytesSource{.Buf = NewSourceBuffer(std::move(text), std::move(dir))});
}

// Each issue as code, config path display and message.
using Finding = std::tuple<std::string, std::string, std::string>;

inline std::vector<Finding> Findings(const issue::IssueList& issues) {
  std::vector<Finding> out;
  for (const issue::ValidationIssue& i : issues) out.emplace_back(i.Rule->Code, i.ConfigPath.String(), i.Message);
  return out;
}

// The findings other than the A0119 note that a document without `type` gets.
inline std::vector<Finding> FindingsOf(const LoadResult& result) {
  std::vector<Finding> out;
  for (Finding& f : Findings(result.Issues)) {
    if (std::get<0>(f) != "A0119") out.push_back(std::move(f));
  }
  return out;
}

}  // namespace ot::load::testing
