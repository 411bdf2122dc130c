/*
 * Copies a plan and runs its texts through CleanText, walking from the plan down through entities,
 * fields, states, events and updates, then through the taxonomies. Overloads of Clean handle a
 * single text, a list and a JSON value in place, while CleanKeys rebuilds a map. Lists keep their
 * length and order, but a map can shrink when cleaned keys coincide.
 */
#include "features/quickstart/plan_text.h"

#include <string>
#include <utility>
#include <variant>

#include "features/quickstart/names.h"

namespace ot::quickstart {
namespace {

void Clean(std::string& text) { text = CleanText(text); }

void Clean(std::vector<std::string>& texts) {
  for (std::string& text : texts) Clean(text);
}

// A map whose keys are cleaned: when two keys clean to one, the first in key order is kept.
template <class V>
void CleanKeys(std::map<std::string, V>& map) {
  // Keys inside a map are const, so cleaned ones need a new map. emplace leaves an existing entry
  // alone, which is what makes the first key win.
  std::map<std::string, V> out;
  for (auto& [key, value] : map) out.emplace(CleanText(key), std::move(value));
  map = std::move(out);
}

// Recurses through lists and objects to any depth; numbers, booleans and null stay as they are.
void Clean(canonjson::Value& value) {
  if (auto* s = std::get_if<std::string>(&value.V)) Clean(*s);
  if (auto* list = std::get_if<canonjson::Value::Array>(&value.V)) {
    for (canonjson::Value& item : *list) Clean(item);
  }
  if (auto* object = std::get_if<canonjson::Value::Object>(&value.V)) {
    for (auto& [key, item] : *object) Clean(item);
    CleanKeys(*object);
  }
}

}  // namespace

models::QuickstartPlan CleanPlan(const models::QuickstartPlan& source) {
  models::QuickstartPlan plan = source;
  // The list holds pointers into the copy, so cleaning through them changes the plan itself and
  // not temporary strings.
  for (std::string* text : {&plan.Name, &plan.DisplayName, &plan.Summary, &plan.Type, &plan.Family, &plan.Palette}) {
    Clean(*text);
  }
  for (models::QuickstartEntityPlan& entity : plan.Entities) {
    for (std::string* text : {&entity.Name, &entity.Description, &entity.InitState, &entity.DocArchetype}) Clean(*text);
    Clean(entity.TaxonomyRefs);
    for (models::QuickstartFieldPlan& field : entity.Fields) {
      for (std::string* text : {&field.Name, &field.Label, &field.Category, &field.Func, &field.Template, &field.Album}) {
        Clean(*text);
      }
      Clean(field.Init);
    }
    for (models::QuickstartStatePlan& state : entity.States) {
      Clean(state.Name);
      Clean(state.Description);
      for (models::QuickstartEventPlan& event : state.Events) {
        Clean(event.Name);
        Clean(event.Target);
        for (models::QuickstartUpdatePlan& update : event.Updates) {
          Clean(update.Field);
          Clean(update.Operator);
          Clean(update.Value);
        }
      }
    }
  }
  for (models::QuickstartTaxonomyPlan& taxonomy : plan.Taxonomies) {
    Clean(taxonomy.Name);
    Clean(taxonomy.Dependency);
    Clean(taxonomy.Options);
    // The values are weights, so only keys need cleaning. When keys coincide the first weight is
    // kept, not the sum.
    CleanKeys(taxonomy.Distribution);
    for (auto& [key, value] : taxonomy.Lookups) Clean(value);
    CleanKeys(taxonomy.Lookups);
  }
  return plan;
}

}  // namespace ot::quickstart
