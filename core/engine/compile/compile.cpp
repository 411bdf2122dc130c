#include "core/engine/compile/compile.h"

#include <algorithm>
#include <iterator>

#include "core/engine/compile/load/load_config.h"
#include "core/engine/compile/validate/validate.h"

namespace ot::compile {

CompileResult Compile(const ConfigSource& source) {
  load::LoadResult loaded = load::LoadConfig(source);
  CompileResult result{.Config = std::move(loaded.Config), .Issues = std::move(loaded.Issues)};
  if (result.Config != nullptr) {
    issue::IssueList found = validate::ValidateConfig(*result.Config, loaded.SourceMap.get(), loaded.Holes);
    std::move(found.begin(), found.end(), std::back_inserter(result.Issues));
  }
  result.HasError = std::ranges::any_of(
      result.Issues, [](const issue::ValidationIssue& i) { return i.Rule->Severity == issue::Severity::kError; });
  return result;
}

}  // namespace ot::compile
