/*
 * Looks up each field's name in the taxonomy map, collecting the matches and joining one error per
 * miss.
 */
#include "core/engine/compile/load/taxonomy_references.h"

#include "base/errors/error_list.h"
#include "core/engine/compile/load/rules.h"
#include "core/engine/issue/rule.h"

namespace ot::load {

std::pair<std::vector<const model::TaxonomyDefinition*>, std::optional<Error>> ResolveTaxonomyReferences(
    const provenance::ConfigPath& path, std::span<const authoring::RawTaxonomyField> fields,
    const std::map<std::string, model::TaxonomyDefinition>& taxonomies) {
  std::vector<const model::TaxonomyDefinition*> found;
  ErrorList errors;
  for (const authoring::RawTaxonomyField& field : fields) {
    auto it = taxonomies.find(field.name);
    if (it == taxonomies.end()) {
      errors.Add(issue::Violation{ruleUndefinedTaxonomy, path, {field.name, field.name}}.AsError());
      continue;
    }
    // Points into the caller's map, so it is valid only while that entry exists. Misses add
    // nothing, so positions match the fields only when there is no error.
    found.push_back(&it->second);
  }
  return {std::move(found), errors.Join()};
}

}  // namespace ot::load
