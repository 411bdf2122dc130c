// Compiling scenario texts and validating them in tests.
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "core/engine/compile/load/compile_test_util.h"
#include "core/engine/compile/validate/validate.h"

namespace ot::validate::testing {

// Each validation issue as code, path key and message.
using Finding = std::tuple<std::string, std::string, std::string>;

// The validation findings of a scenario text that compiles without errors; the loader's
// issues, which the cases do not expect, are returned in `loader_errors`.
inline std::vector<Finding> Validated(const std::string& text, std::string& loader_errors) {
  const load::LoadResult loaded = load::testing::Compile(text);
  loader_errors = issue::Join(issue::ErrorIssues(loaded.Issues));
  std::vector<Finding> out;
  if (loaded.Config == nullptr) return out;
  for (const issue::ValidationIssue& i : ValidateConfig(*loaded.Config, loaded.SourceMap.get(), loaded.Holes)) {
    out.emplace_back(i.Rule->Code, i.Path, i.Message);
  }
  return out;
}

}  // namespace ot::validate::testing
