// The engine's front door for turning a scenario into a compiled Config.
//
//   CompileResult r = compile::Compile(compile::FileSource{.Path = "scenarios/flu.yaml"});
//   for (const auto& i : r.Issues) std::cerr << i.String() << "\n";   // "line 12: ..."
//   if (!r.HasError) Run(*r.Config);
//
//   Result<ModelResult> m = compile::Model(compile::NewSourceBuffer(text, dir), compile::ModelFormAuthored);
//   if (m) Show(m->View);   // also for a text that does not validate
//
// Compile loads the scenario through the loading pipeline and, when a config came back whose
// build did not stop early, validates it. It never fails with an error: a scenario that cannot
// be read, decoded or converted yields no config and the loader's issues. Callers depend on
// this package alone: it also re-exports the loader's sources and operations and the issue
// helpers they need. Any number of compiles may run at once; each returns a fresh config that
// belongs to the caller and is read-only.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "base/errors/error.h"
#include "base/printfmt/printfmt.h"
#include "core/engine/compile/load/config_builder.h"
#include "core/engine/compile/load/json_to_yaml.h"
#include "core/engine/compile/load/resolve_source.h"
#include "core/engine/compile/load/scheduling.h"
#include "core/engine/compile/load/source.h"
#include "core/engine/compile/projection/projection.h"
#include "core/engine/issue/rule.h"
#include "core/engine/issue/validation_issue.h"
#include "core/engine/model/config.h"

namespace ot::compile {

using load::BytesSource;
using load::ConfigSource;
using load::FileSource;
using load::SourceBuffer;

struct CompileResult {
  // The loader's config, also when it carries errors (a caller keeps it as the partial config of
  // its validation error); absent when the loader produced none.
  std::shared_ptr<const model::Config> Config;
  // The loader's issues in the loader's order, then validation's in its step order.
  issue::IssueList Issues;
  // Some issue of Issues has severity error.
  bool HasError = false;
};

CompileResult Compile(const ConfigSource& source);

using projection::ModelForm;
using projection::ModelFormAuthored;
using projection::ModelFormLowered;
using projection::ScenarioModel;

struct ModelResult {
  ScenarioModel View;
  // The config the view was built from, possibly partial: the build's errors and early stop are
  // not looked at. Read-only.
  std::shared_ptr<const model::Config> Config;
};

// The scenario view of a text in `form`, built without validating, so every text that decodes
// has one. Fails with "compile model: config does not parse" when the text does not decode.
Result<ModelResult> Model(const SourceBuffer& buffer, ModelForm form);

// Operations of other packages, unchanged, so that callers need only this one.
using issue::ErrorIssues;
using issue::InfoIssues;
using issue::Join;
using issue::WarningIssues;
using load::ApplyClockOverride;
using load::JSONConfigToYAML;
using load::NewSourceBuffer;
using load::ResolveSource;
using load::UniteEnvironment;
using projection::BuildScenarioModel;

// issue::New under the name callers of this package use.
inline issue::ValidationIssue NewValidationIssue(const issue::Rule& rule, std::vector<printfmt::Arg> args = {}) {
  return issue::New(rule, std::move(args));
}
issue::ValidationIssue NewValidationIssue(const issue::Rule&& rule, std::vector<printfmt::Arg> args = {}) = delete;

// The category of the laboratory's packaging rules.
inline constexpr issue::RuleCategory CategoryPackaging = issue::CategoryPackaging;

}  // namespace ot::compile
