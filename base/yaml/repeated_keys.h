// Finding the keys a mapping repeats, shared by the parser (which marks the mappings that have
// none while their keys are still in cache) and the decoder (which reports the repeats).
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "base/yaml/node.h"

namespace ot::yaml {

// For every key of `mapping` equal to an earlier one (same kind, same text), the pair (index of
// the first key with that kind and text, index of the repeat), as indexes into its content,
// ordered by the first key and then by the repeat. Empty when every key is distinct, which
// allocates nothing. A mapping of more than a few keys is compared through one sorted list of
// indexes, so the cost grows as n log n, not with the square of its size.
std::vector<std::pair<size_t, size_t>> RepeatedKeys(const Node& mapping);

// Whether no two keys of `mapping` are equal: RepeatedKeys(mapping).empty(), but it stops at the
// first repeat, so a hostile mapping of a million equal keys builds no list of them.
bool KeysDistinct(const Node& mapping);

}  // namespace ot::yaml
