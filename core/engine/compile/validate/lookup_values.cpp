// Lookup values against the field that consumes them: a field named like a taxonomy takes that
// taxonomy's lookup value for the entity's value, so a float measure needs numbers and every
// other field texts.
#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include "core/engine/compile/validate/checks.h"
#include "core/engine/compile/validate/plain_value_arg.h"
#include "core/engine/compile/validate/rules.h"

namespace ot::validate {
namespace {

bool Numeric(const model::PlainValue& value) {
  return std::holds_alternative<int64_t>(value) || std::holds_alternative<double>(value);
}

// The lookup keys in authored order, or in byte order when none was recorded.
std::vector<std::string> LookupKeys(const model::TaxonomyDefinition& taxonomy) {
  if (!taxonomy.LookupKeyOrder.empty()) return taxonomy.LookupKeyOrder;
  std::vector<std::string> keys;
  for (const auto& [key, value] : taxonomy.Lookups) keys.push_back(key);  // a std::map: ascending
  return keys;
}

}  // namespace

void validateLookupValueTypes(const model::Config& cfg, issue::IssueList& out) {
  for (const model::StateMachine& machine : cfg.StateMachines) {
    const provenance::ConfigPath machine_path = provenance::ConfigPath::Machine(machine.Name);
    for (const model::Field& field : machine.Fields) {
      const auto taxonomy = cfg.Taxonomy.find(field.Name);
      if (taxonomy == cfg.Taxonomy.end() || taxonomy->second.Lookups.empty()) continue;
      const bool wants_number = field.ValueType == model::ValueTypeEnum::kFloat;
      for (const std::string& key : LookupKeys(taxonomy->second)) {
        const auto value = taxonomy->second.Lookups.find(key);
        if (value == taxonomy->second.Lookups.end()) continue;
        if (Numeric(value->second) == wants_number) continue;
        const printfmt::Arg shown = PlainValueArg(value->second);
        Report(out, wants_number ? ruleLookupValueNotNumeric : ruleLookupValueNotString,
               machine_path.Field(field.Name, ""), {machine.Name, field.Name, taxonomy->first, key, shown, shown});
      }
    }
  }
}

}  // namespace ot::validate
