/*
 * Looks up the fixed display line of a node kind by exact, case-sensitive match, and builds the
 * outcome text of a branch case.
 */
#include "agentics/workflows/node/kind.h"

#include <array>
#include <utility>

namespace ot::node {

std::string_view Description(std::string_view kind) {
  // The rows hold string literals, so the returned view outlives the call; a row left unfilled
  // would have an empty name and an empty line.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kLines{{
      {kCall, "Call Node: Calls the model and folds its result into the run state."},
      {kCompute, "Compute Node: A pure step that replaces the run state."},
      {kBranch, "Branch Node: Routes on ordered named conditions without changing state."},
      {kPause, "Pause Node: Suspends the run until a decision arrives."},
      {kMandatoryTool, "Mandatory Tool Node: Always calls one catalog tool as a graph step."},
      {kOptionalTool, "Optional Tool Node: Runs the requested tool calls among the tools it names."},
      {kDone, "Done Node: Ends the run."},
  }};
  for (const auto& [name, line] : kLines) {
    if (name == kind) return line;
  }
  return "";
}

// The "case." part keeps a case named "else" ("branch.case.else") apart from the fallback
// "branch.else".
std::string CaseOutcome(std::string_view name) { return "branch.case." + std::string(name); }

}  // namespace ot::node
