// Inherited fields: a field with func: inherit copies the same-named field of a referenced
// parent at spawn, so a taxonomy field needs a parent slot whose machine declares that
// taxonomy, and no parent field may be catalog-backed.
#include "core/engine/compile/validate/checks.h"
#include "core/engine/compile/validate/rules.h"

namespace ot::validate {

void validateInheritance(const model::Config& cfg, issue::IssueList& out) {
  const auto machines = static_cast<int64_t>(cfg.StateMachines.size());
  for (const model::StateMachine& machine : cfg.StateMachines) {
    const provenance::ConfigPath machine_path = provenance::ConfigPath::Machine(machine.Name);
    for (const model::Field& field : machine.Fields) {
      if (field.Func != "inherit") continue;
      bool has_parent_source = false;
      for (const model::ReferenceSlot& slot : machine.ReferenceSlots) {
        if (slot.EntityIdx < 0 || slot.EntityIdx >= machines) continue;
        const model::StateMachine& parent = cfg.StateMachines[static_cast<size_t>(slot.EntityIdx)];
        const model::FieldIdx found = model::ResolveField(parent, field.Name);
        if (found < 0) continue;
        const model::Field& parent_field = parent.Fields[static_cast<size_t>(found)];
        if (!field.TaxonomyName.empty() && parent_field.TaxonomyName == field.TaxonomyName) has_parent_source = true;
        if (!parent_field.CatalogName.empty()) {
          Report(out, ruleInheritCatalogField, machine_path.Field(field.Name, ""),
                 {machine.Name, field.Name, slot.Name, parent_field.Name, parent.Name, parent_field.CatalogName});
        }
      }
      if (!field.TaxonomyName.empty() && !has_parent_source) {
        Report(out, ruleInheritNoParentSource, machine_path.Field(field.Name, ""),
               {machine.Name, field.Name, field.TaxonomyName});
      }
    }
  }
}

}  // namespace ot::validate
