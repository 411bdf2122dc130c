/*
 * Read-only lookups over a scenario view that turn a missing view, machine or environment into
 * null or false, so callers can chain them without checks of their own. The pointers they return
 * are borrowed from the view and must not outlive it.
 */
#include "core/lsp/assist/view_lookup.h"

#include <variant>

#include "base/printfmt/printfmt.h"

namespace ot::assist {

const projection::ModelEntity* ModelEntityNamed(const projection::ScenarioModel* view, std::string_view name) {
  if (view == nullptr) return nullptr;
  for (const projection::ModelEntity& e : view->Entities) {
    if (e.Name == name) return &e;
  }
  return nullptr;
}

bool MachineHasField(const projection::ScenarioModel* view, std::string_view machine, std::string_view field) {
  const projection::ModelEntity* e = ModelEntityNamed(view, machine);
  if (e == nullptr) return false;
  for (const projection::ModelField& f : e->Fields) {
    if (f.Name == field) return true;
  }
  return false;
}

const projection::ModelEnvironment* EnvironmentOf(const projection::ScenarioModel* view) {
  if (view == nullptr || !view->Environment) return nullptr;
  return &*view->Environment;
}

bool MooreNeighbourhood(const projection::ModelEnvironment* env) {
  return env != nullptr && env->Neighbourhood == "moore";
}

std::string CellText(const projection::CellValue& value) {
  if (const auto* i = std::get_if<int64_t>(&value)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&value)) return printfmt::FormatG(*d);
  // std::get throws std::bad_variant_access for a type not tested above, so a further alternative
  // in CellValue needs its own branch before this line.
  return std::get<std::string>(value);
}

}  // namespace ot::assist
