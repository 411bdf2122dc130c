// The taxonomies that a machine's taxonomy fields name.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/errors/error.h"
#include "core/engine/model/authoring/field.h"
#include "core/engine/model/provenance/config_path.h"
#include "core/engine/model/taxonomy.h"

namespace ot::load {

// The definitions named by the fields, in field order, and A0103 at `path` for every field
// whose name is no declared taxonomy (joined; none when every field resolves).
std::pair<std::vector<const model::TaxonomyDefinition*>, std::optional<Error>> ResolveTaxonomyReferences(
    const provenance::ConfigPath& path, std::span<const authoring::RawTaxonomyField> fields,
    const std::map<std::string, model::TaxonomyDefinition>& taxonomies);

}  // namespace ot::load
