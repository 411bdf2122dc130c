/*
 * Joins loading, validation and view building into two entry points. Compile gathers the issues of
 * loading and validation in one list and derives HasError from it; Model skips validation and
 * reports failure as an error instead.
 */
#include "core/engine/compile/compile.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

#include "core/engine/compile/load/load_config.h"
#include "core/engine/compile/validate/validate.h"

namespace ot::compile {

CompileResult Compile(const ConfigSource& source) {
  load::LoadResult loaded = load::LoadConfig(source);
  CompileResult result{.Config = std::move(loaded.Config), .Issues = std::move(loaded.Issues)};
  // Without a config there is nothing to validate, and the loader's issues stand alone.
  if (result.Config != nullptr) {
    issue::IssueList found = validate::ValidateConfig(*result.Config, loaded.SourceMap.get(), loaded.Holes);
    std::move(found.begin(), found.end(), std::back_inserter(result.Issues));
  }
  // Computed after both lists are joined, so an error from either stage counts.
  result.HasError = std::ranges::any_of(
      result.Issues, [](const issue::ValidationIssue& i) { return i.Rule->Severity == issue::Severity::kError; });
  return result;
}

Result<ModelResult> Model(const SourceBuffer& buffer, ModelForm form) {
  load::ResolvedSource resolved = load::ResolveSource(buffer);
  if (!resolved.Builder) return Fail("compile model: config does not parse");
  load::BuildResult built = std::move(*resolved.Builder).Build();
  auto cfg = std::make_shared<const model::Config>(std::move(built.Config));
  // The view is built for every keystroke of an editor; nothing it meets may escape as an
  // exception (the builder throws none of its own, but memory can run out).
  Result<ScenarioModel> view = Fail("compile model: no view");
  try {
    // Only built.Config was moved out above, so built.SourceMap is still intact. The view is built
    // from the same config object that is returned with it.
    view = BuildScenarioModel(cfg.get(), form, &built.SourceMap);
  } catch (const std::exception& e) {
    return Fail(Error::New(std::string("compile model: building the view: ") + e.what()));
  }
  if (!view) return Fail(std::move(view.error()));
  return ModelResult{.View = std::move(*view), .Config = std::move(cfg)};
}

}  // namespace ot::compile
