#include "base/yaml/expansion.h"

#include "base/yaml/decode_state.h"

namespace ot::yaml {
namespace {

// Counts the node and everything under it, as DecodeValue would visit it.
bool Walk(internal::DecodeState& state, const Node& node) {
  if (!state.Enter(node)) return false;
  bool good = true;
  if (node.kind == Kind::kAlias) {
    good = state.EnterAlias(node);
    if (good) {
      good = Walk(state, *node.alias());
      state.LeaveAlias(node);
    }
  } else {
    for (const Node* child : node.content) {
      if (!Walk(state, *child)) {
        good = false;
        break;
      }
    }
  }
  state.Leave();
  return good;
}

}  // namespace

Status CheckExpansion(const Node& node) {
  internal::DecodeState state(/*known_fields=*/false);
  Walk(state, node);
  return state.Finish();
}

}  // namespace ot::yaml
