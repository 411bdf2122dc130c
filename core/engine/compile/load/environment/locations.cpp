/*
 * Checks the location fields a machine declares, in one pass in declared order, and gathers a
 * violation for each tracked field that may not stand. Without an environment that is every
 * tracked field; with one, the first is accepted and each later one is refused.
 */
#include <string>
#include <utility>

#include "base/errors/error_list.h"
#include "base/printfmt/printfmt.h"
#include "core/engine/compile/load/environment/environment.h"
#include "core/engine/compile/load/environment/rules.h"
#include "core/engine/model/provenance/config_path.h"

namespace ot::environment {

// Only a tracked field is judged: it needs an environment to be counted in, and a machine has
// one position at most.
Status CheckLocationFields(std::string_view machine, std::span<const authoring::RawLocationField> locations,
                           const spatial::Environment* environment) {
  ErrorList errors;
  // Points at the name inside `locations`, so the loop must bind its elements by reference. It
  // stays null when there is no environment.
  const std::string* first = nullptr;
  for (const authoring::RawLocationField& field : locations) {
    if (!field.tracked) continue;
    const provenance::ConfigPath path = provenance::ConfigPath::Machine(machine).Field(field.name, "");
    if (environment == nullptr) {
      errors.Add(issue::Violation{
          ruleLocationField,
          path,
          {machine, field.name, "a tracked field needs an environment: block, where its occupancy is kept"}}
                     .AsError());
    } else if (first == nullptr) {
      first = &field.name;
    } else {
      // With a, b and c tracked, b and c are each reported, and both messages name a.
      errors.Add(
          issue::Violation{ruleLocationField,
                           path,
                           {machine, field.name,
                            printfmt::Sprintf("a machine has at most one tracked field, and %q is tracked too", *first)}}
              .AsError());
    }
  }
  return errors.Join();
}

}  // namespace ot::environment
