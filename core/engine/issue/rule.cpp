/*
 * Converts severities and stages to text and back, and limits how much authored text a diagnostic
 * repeats. Violation's constructor runs its arguments through CutEchoedArgs, so Error fills the
 * rule's template from texts already cut. AsError then wraps the whole violation as a typed error
 * value.
 */
#include "core/engine/issue/rule.h"

#include "base/text/shorten.h"

namespace ot::issue {

std::string_view String(Severity severity) {
  switch (severity) {
    case Severity::kError:
      return "error";
    case Severity::kWarning:
      return "warning";
    case Severity::kInfo:
      return "info";
  }
  return "error";  // a value outside the set prints as the first one
}

std::string_view String(Stage stage) {
  switch (stage) {
    case Stage::kValidation:
      return "validation";
    case Stage::kParse:
      return "parse";
    case Stage::kReference:
      return "reference";
  }
  return "validation";
}

Severity UnmarshalSeverity(std::string_view text) {
  if (text == "warning") return Severity::kWarning;
  if (text == "info") return Severity::kInfo;
  return Severity::kError;
}

Stage UnmarshalStage(std::string_view text) {
  if (text == "parse") return Stage::kParse;
  if (text == "reference") return Stage::kReference;
  return Stage::kValidation;
}

// The list is built on the first call and shared by later ones. It holds the addresses of the
// header's inline constants, which are the same in every source file.
const std::vector<const RuleCategory*>& Categories() {
  static const std::vector<const RuleCategory*> kAll = {
      &CategoryConfigSchema, &CategoryStateGraph, &CategoryProbability,  &CategoryConditions, &CategoryActions,
      &CategoryMessaging,    &CategoryReferences, &CategoryPolicyTables, &CategoryScheduling, &CategoryCatalogs,
      &CategoryTaxonomy,     &CategorySeeding,    &CategoryHistory,      &CategoryPackaging,  &CategoryCalculations,
      &CategoryEnvironment,  &CategoryStructural, &CategoryDwell,
  };
  return kAll;
}

// The limit counts the bytes kept, not the result: "…" adds three, so a cut text can reach 1027
// bytes. Cutting it again changes nothing, as the second cut drops only the old "…".
std::string Echoed(std::string_view text) {
  if (text.size() <= kMaxEchoedArgBytes) return std::string(text);
  return std::string(text::PrefixWithin(text, kMaxEchoedArgBytes)) + "\u2026";
}

std::vector<printfmt::Arg> CutEchoedArgs(std::vector<printfmt::Arg> args) {
  for (printfmt::Arg& arg : args) {
    const auto* text = std::get_if<std::string>(&arg.value());
    if (text == nullptr || text->size() <= kMaxEchoedArgBytes) continue;
    arg = printfmt::Arg::Named(Echoed(*text), arg.type_name());
  }
  return args;
}

std::string Violation::Error() const { return printfmt::Sprintf(Rule->Description, Args); }

ot::Error Violation::AsError() const { return ot::Error::Typed(*this, "*issue.Violation"); }

}  // namespace ot::issue
