// The budget check for values kept as nodes and expanded later.
//
//   struct RawValue { const Node* node; };     // read by a custom reader, expanded by a later pass
//   OT_RETURN_IF_ERROR(yaml::CheckExpansion(node));   // before keeping &node
//
// A node kept unexpanded escapes the decoder's limits: a pass that later walks it (to build a
// value, compare it or print it) would expand every alias in it, and a few hundred bytes of
// nested aliases expand to billions of nodes. CheckExpansion walks the node once exactly as a
// decode would (aliases followed, keys included) and counts it against the same budget: the
// budget of the decode running on this thread, so that it adds up with everything else that
// decode expands, or a budget of its own when none runs. A node that passes can be expanded
// later with no further check, a bounded number of times.
#pragma once

#include "base/errors/error.h"
#include "base/yaml/node.h"

namespace ot::yaml {

// Fails as decoding the node would: "yaml: document contains excessive aliasing", "yaml: line
// N: exceeded max depth of 1000" (kMaxDecodeDepth, counted from the decode running on this
// thread) or "yaml: anchor 'x' value contains itself". Within a decode, a failure also aborts
// that decode, which then returns the same error.
Status CheckExpansion(const Node& node);

}  // namespace ot::yaml
