#include "core/engine/compile/load/passes.h"

#include "base/printfmt/printfmt.h"
#include "core/engine/compile/load/rules.h"
#include "core/engine/model/config.h"

// `param.<name>` reads a scenario parameter in every expression, so nothing else of the
// scenario may be called "param": a reference to it would read as a parameter instead.

namespace ot::load {
namespace {

constexpr std::string_view kReserved = "param";

Error Reserved(std::string kind, provenance::ConfigPath path) {
  return issue::Violation{ruleParameterReservedName, std::move(path), {std::move(kind)}}.AsError();
}

// Whether any element of the list (fields, reference slots) is called "param".
template <class Named>
bool AnyReserved(const std::vector<Named>& list) {
  for (const Named& element : list) {
    if (element.Name == kReserved) return true;
  }
  return false;
}

}  // namespace

std::vector<Error> CheckReservedParameterName(const model::Config& cfg) {
  std::vector<Error> errors;
  if (cfg.Taxonomy.contains(std::string(kReserved))) {
    errors.push_back(Reserved("taxonomy", provenance::ConfigPath::Taxonomy(kReserved)));
  }
  if (cfg.Catalogs != nullptr && cfg.Catalogs->contains(std::string(kReserved))) {
    errors.push_back(Reserved("catalog", {}));
  }
  if (cfg.PolicyTableIndex.contains(kReserved)) errors.push_back(Reserved("policy table", {}));

  for (const auto& machine : cfg.StateMachines) {
    const provenance::ConfigPath path = provenance::ConfigPath::Machine(machine.Name);
    if (machine.Name == kReserved) errors.push_back(Reserved("state machine", path));
    if (AnyReserved(machine.Fields)) {
      errors.push_back(Reserved("field of machine " + machine.Name,
                                path.Field(kReserved, printfmt::Sprintf("%s field %q", path.String(), kReserved))));
    }
    // A name written twice is reported once: the duplicate has its own finding.
    if (AnyReserved(machine.ReferenceSlots)) {
      errors.push_back(
          Reserved("reference of machine " + machine.Name,
                   path.Reference(kReserved, printfmt::Sprintf("%s reference %q", path.String(), kReserved))));
    }
  }
  return errors;
}

}  // namespace ot::load
