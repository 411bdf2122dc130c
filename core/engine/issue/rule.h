// Diagnostic rules, raised rules and reported findings.
//
// Every finding about a scenario is a named `Rule` raised at one place. A checking package
// lists each rule it can raise once, one entry of its rules.def:
//
//   OT_RULE(ruleCatalogDuplicateSKU,
//       "J1003", issue::Severity::kError, issue::CategoryCatalogs,
//       "ot.core.internal.engine.compile.load", "Duplicate catalog SKU",
//       "catalog %q: duplicate SKU %q at entry %d")
//
// and its rules.h expands that list twice: into one `inline constexpr` Rule per entry and into
// the package's table of them (see OT_RULE_CONSTANT below). A check then raises the rule:
//
//   return issue::Violation{ruleCatalogDuplicateSKU, path, {"menu", sku, 3}}.AsError();
//
// Rules and categories are constant data with static storage: no start-up code builds them,
// they may be shared by any number of threads, and a Violation or ValidationIssue points at its
// rule instead of copying it. A Violation travels as an ot::Error (typed payload) and ends as a
// ValidationIssue with a stage and a position (see validation_issue.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/error.h"
#include "base/printfmt/printfmt.h"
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
  std::string_view Key;  // one capital letter
  std::string_view Name;
  bool operator==(const RuleCategory&) const = default;
};

inline constexpr RuleCategory CategoryConfigSchema{"A", "Config schema & naming hygiene"};
inline constexpr RuleCategory CategoryStateGraph{"B", "State-graph reachability & liveness"};
inline constexpr RuleCategory CategoryProbability{"C", "Probability & distribution semantics"};
inline constexpr RuleCategory CategoryConditions{"D", "Condition & comparison type-safety"};
inline constexpr RuleCategory CategoryActions{"E", "Action value type coherence"};
inline constexpr RuleCategory CategoryMessaging{"F", "Messaging contracts"};
inline constexpr RuleCategory CategoryReferences{"G", "References & spawning"};
inline constexpr RuleCategory CategoryPolicyTables{"H", "Policy tables"};
inline constexpr RuleCategory CategoryScheduling{"I", "Scheduling, clock & wake"};
inline constexpr RuleCategory CategoryCatalogs{"J", "Catalog & field families"};
inline constexpr RuleCategory CategoryTaxonomy{"K", "Taxonomy & inheritance"};
inline constexpr RuleCategory CategorySeeding{"L", "Seeding & I/O"};
inline constexpr RuleCategory CategoryHistory{"N", "History rings"};
inline constexpr RuleCategory CategoryPackaging{"P", "Scenario packaging & naming"};
inline constexpr RuleCategory CategoryCalculations{"Q", "Calculations & expressions"};
inline constexpr RuleCategory CategoryEnvironment{"R", "Environment & locations"};
inline constexpr RuleCategory CategoryStructural{"S", "Structure, selectors & passivation"};
inline constexpr RuleCategory CategoryDwell{"W", "Dwell & wake arming"};

// The eighteen categories above, in key order.
const std::vector<const RuleCategory*>& Categories();

// The texts view string literals, so a declared rule lives as long as the program.
struct Rule {
  std::string_view Code;  // category letter + four digits, e.g. "A0119"
  issue::Severity Severity = issue::Severity::kError;
  issue::RuleCategory Category;
  std::string_view Owner;        // "ot." + the dotted path of the owning component
  std::string_view Message;      // short title
  std::string_view Description;  // message template with Go-style verbs
};

// Expansions of a package's rules.def (entries `OT_RULE(name, code, severity, category, owner,
// title, template)`): one named constant per entry, or the entry's address in a table.
#define OT_RULE_CONSTANT(name, ...) inline constexpr ::ot::issue::Rule name{__VA_ARGS__};
#define OT_RULE_ADDRESS(name, ...) &name,

// The most bytes of a text argument a diagnostic echoes: authored values (an expression, a
// name) come from outside and can be megabytes; a longer one is cut to its first bytes (never
// inside a UTF-8 sequence) followed by "…".
inline constexpr size_t kMaxEchoedArgBytes = 1024;

// The arguments with each text longer than kMaxEchoedArgBytes cut as above.
std::vector<printfmt::Arg> CutEchoedArgs(std::vector<printfmt::Arg> args);
// One authored text cut as above, for a message that formats it into a longer text itself (a
// context, a subject) before that reaches a violation.
std::string Echoed(std::string_view text);

// A raised rule: what, where and the template's arguments, their texts cut by CutEchoedArgs. `Rule` points at a rule
// that outlives the violation, in practice a declared one; a temporary rule is refused at compile time.
struct Violation {
  Violation(const issue::Rule& rule, provenance::ConfigPath path = {}, std::vector<printfmt::Arg> args = {})
      : Rule(&rule), Path(std::move(path)), Args(CutEchoedArgs(std::move(args))) {}
  Violation(const issue::Rule&& rule, provenance::ConfigPath path = {}, std::vector<printfmt::Arg> args = {}) = delete;

  const issue::Rule* Rule;  // never null
  provenance::ConfigPath Path;
  std::vector<printfmt::Arg> Args;

  // The filled template and nothing else (no code, no path).
  std::string Error() const;
  // This violation as an error value; recognised again with ot::As<issue::Violation>.
  ot::Error AsError() const;
};

// Violations that do not stop a load (warnings and infos), in the order raised. Appended to by
// one pass at a time.
using Warnings = std::vector<Violation>;

}  // namespace ot::issue
