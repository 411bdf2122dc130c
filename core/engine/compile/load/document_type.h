// The scenario document's type tag, read before anything else is compiled.
//
// A scenario package holds several YAML documents (the scenario, a theme, an overlay), so the
// scenario names its kind in the root key `type`. A missing type is only a warning (A0119); any
// other type stops the load (A0120).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "core/engine/issue/validation_issue.h"

namespace ot::yaml {
class Document;
}  // namespace ot::yaml
namespace ot::authoring {
struct RawConfig;
}  // namespace ot::authoring
namespace ot::model {
struct Config;
}  // namespace ot::model

namespace ot::load {

inline constexpr std::string_view kScenarioType = "ostrel_scenario";

// The declared document type; empty when none can be read. Reads the first document leniently;
// when that fails (a root that is no mapping, a `type` that is no scalar, a syntax error) it
// falls back to the first unindented line starting "type:".
std::string DeclaredType(std::string_view text);

// No issue for the scenario type; otherwise one issue (A0119 or A0120) at stage parse, placed
// at the `type` key's line, column 0.
issue::IssueList CheckConfigType(std::string_view text);

// The same check for a type already read from the text that `tree` was parsed from (the strict
// decode of that text reads the same root key); the issue is placed through `tree`, so the
// compile parses the text only once.
issue::IssueList CheckDeclaredType(std::string_view declared, const yaml::Document& tree);

// The line of the root mapping's first key equal to `key`; 0 when the text does not parse, is
// empty, its root is no mapping or it has no such key.
int TopLevelKeyLine(std::string_view text, std::string_view key);
int TopLevelKeyLine(const yaml::Document& tree, std::string_view key);

// Copies the `export` block into cfg.Export: the log switches as written (absent stays absent)
// and, with `snapshots`, the snapshot settings with an interval of at least 1. Returns the join
// of A0130 (negative interval) and A0131 (environment snapshots without an environment), or
// nullopt; the settings are recorded either way.
Status ConvertExport(const authoring::RawConfig& raw, model::Config& cfg);

}  // namespace ot::load
