// Taxonomies: named value sets with their sampling tables.
#pragma once

#include <string>
#include <vector>

namespace ot::model {

// One compiled taxonomy: the members value decoding reads.
struct TaxonomyDefinition {
  std::string Name{};
  std::vector<std::string> Values{};  // by ValueIdx
};

}  // namespace ot::model
