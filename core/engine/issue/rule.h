// Diagnostic rules, raised rules and reported findings.
//
// Every finding about a scenario is a named `Rule` raised at one place. A checking package
// declares each rule it can raise once, as a read-only package value:
//
//   inline const issue::Rule ruleCatalogDuplicateSKU{
//       "J1003", issue::Severity::kError, issue::CategoryCatalogs,
//       "ot.core.internal.engine.compile.load", "Duplicate catalog SKU",
//       "catalog %q: duplicate SKU %q at entry %d"};
//
//   return issue::Violation{ruleCatalogDuplicateSKU, path, {"menu", sku, 3}}.AsError();
//
// A Violation travels as an ot::Error (typed payload) and ends as a ValidationIssue with a
// stage and a position (see validation_issue.h). Rule and category values are immutable after
// start-up and may be shared by any number of threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "base/gofmt/gofmt.h"
#include "core/engine/model/provenance/config_path.h"

namespace ot::issue {

enum class Severity : uint8_t { kError = 0, kWarning = 1, kInfo = 2 };

// The phase of compilation that reports an issue.
enum class Stage : uint8_t { kValidation = 0, kParse = 1, kReference = 2 };

// Text forms; a value outside the set prints as value 0 ("error", "validation").
std::string_view String(Severity severity);
std::string_view String(Stage stage);
// Whole-text, case-sensitive; any other text (also "" and "Error") gives value 0. Never fails.
Severity UnmarshalSeverity(std::string_view text);
Stage UnmarshalStage(std::string_view text);

struct RuleCategory {
  std::string Key;  // one capital letter
  std::string Name;
  bool operator==(const RuleCategory&) const = default;
};

inline const RuleCategory CategoryConfigSchema{"A", "Config schema & naming hygiene"};
inline const RuleCategory CategoryStateGraph{"B", "State-graph reachability & liveness"};
inline const RuleCategory CategoryProbability{"C", "Probability & distribution semantics"};
inline const RuleCategory CategoryConditions{"D", "Condition & comparison type-safety"};
inline const RuleCategory CategoryActions{"E", "Action value type coherence"};
inline const RuleCategory CategoryMessaging{"F", "Messaging contracts"};
inline const RuleCategory CategoryReferences{"G", "References & spawning"};
inline const RuleCategory CategoryPolicyTables{"H", "Policy tables"};
inline const RuleCategory CategoryScheduling{"I", "Scheduling, clock & wake"};
inline const RuleCategory CategoryCatalogs{"J", "Catalog & field families"};
inline const RuleCategory CategoryTaxonomy{"K", "Taxonomy & inheritance"};
inline const RuleCategory CategorySeeding{"L", "Seeding & I/O"};
inline const RuleCategory CategoryHistory{"N", "History rings"};
inline const RuleCategory CategoryPackaging{"P", "Scenario packaging & naming"};
inline const RuleCategory CategoryCalculations{"Q", "Calculations & expressions"};
inline const RuleCategory CategoryEnvironment{"R", "Environment & locations"};
inline const RuleCategory CategoryStructural{"S", "Structure, selectors & passivation"};
inline const RuleCategory CategoryDwell{"W", "Dwell & wake arming"};

// The eighteen categories above, in key order.
const std::vector<const RuleCategory*>& Categories();

struct Rule {
  std::string Code;  // category letter + four digits, e.g. "A0119"
  issue::Severity Severity = issue::Severity::kError;
  issue::RuleCategory Category;
  std::string Owner;        // "ot." + the dotted path of the owning component
  std::string Message;      // short title
  std::string Description;  // message template with Go-style verbs
};

// A raised rule: what, where and the template's arguments.
struct Violation {
  issue::Rule Rule;
  provenance::ConfigPath Path;
  std::vector<gofmt::Arg> Args;

  // The filled template and nothing else (no code, no path).
  std::string Error() const;
  // This violation as an error value; recognised again with ot::As<issue::Violation>.
  ot::Error AsError() const;
};

// Violations that do not stop a load (warnings and infos), in the order raised. Appended to by
// one pass at a time.
using Warnings = std::vector<Violation>;

}  // namespace ot::issue
