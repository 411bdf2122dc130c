/*
 * Turns the facade's std::any field dictionaries into template values, for one entity or for a
 * list of live ones. Both reads end early with an error if the facade's read fails and otherwise
 * go through InstanceOfFields, so they agree on the kinds of values.
 */
#include "features/artifacts/experiment_adapter.h"

#include <any>

namespace ot::artifacts {

docgen::Instance InstanceOfFields(const experiment::FieldDict& fields) {
  docgen::Instance out;
  for (const auto& [name, value] : fields) {
    // any_cast matches the exact stored type and converts nothing: a plain int would miss the
    // int64_t test and end up as nil.
    if (const auto* i = std::any_cast<int64_t>(&value)) {
      out.emplace(name, *i);
    } else if (const auto* d = std::any_cast<double>(&value)) {
      out.emplace(name, *d);
    } else if (const auto* s = std::any_cast<std::string>(&value)) {
      out.emplace(name, *s);
    } else if (const auto* b = std::any_cast<bool>(&value)) {
      out.emplace(name, *b);
    } else {
      // The name is kept with a nil value, so the key is still present in the instance.
      out.emplace(name, tmpl::Value{});
    }
  }
  return out;
}

Result<docgen::Instance> FacadeView::EntityDetail(std::string_view machine, std::string_view id) const {
  OT_ASSIGN_OR_RETURN(experiment::FieldDict fields, experiment_.EntityDetail(machine, id));
  return InstanceOfFields(fields);
}

Result<std::vector<docgen::Instance>> FacadeView::LiveInstances(std::string_view machine, int limit) const {
  OT_ASSIGN_OR_RETURN(experiment::InstancePage page,
                      experiment_.ReadInstances(machine, 0, limit, experiment::InstanceFilters{},
                                                /*include_system=*/true));
  std::vector<docgen::Instance> out;
  out.reserve(page.Instances.size());
  for (const auto& fields : page.Instances) out.push_back(InstanceOfFields(fields));
  return out;
}

}  // namespace ot::artifacts
