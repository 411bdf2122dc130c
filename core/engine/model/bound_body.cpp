/*
 * Resolves a binding to the conditions and actions it points at, in a message handler or in a
 * state's event.
 */
#include "core/engine/model/bound_body.h"

namespace ot::model {

const MessagesAccepted* AcceptedGroup(const StateMachine& m, StateIdx in_state, int64_t item) {
  // A negative state selects the machine's own groups.
  const auto& groups = in_state < 0 ? m.MessagesAccepted : m.States[static_cast<size_t>(in_state)].MessagesAccepted;
  if (item < 0 || item >= static_cast<int64_t>(groups.size())) return nullptr;
  return &groups[static_cast<size_t>(item)];
}

BoundBody BodyOf(const Config& cfg, const Binding& b) {
  const StateMachine& m = cfg.StateMachines[static_cast<size_t>(b.Machine)];
  // From here on indexes are used unchecked, so the binding must fit this `cfg`.
  if (b.Handler >= 0) {
    const Handler& h = AcceptedGroup(m, b.InState, b.Item)->Handlers[static_cast<size_t>(b.Handler)];
    return {h.Conditions, h.Actions};
  }
  const Event& e = m.States[static_cast<size_t>(b.InState)].Events[static_cast<size_t>(b.Item)];
  return {e.Conditions, e.Actions};
}

const Action* BoundAction(const Config& cfg, const Element& row) {
  // Tested first because BodyOf needs a completed binding.
  if (row.Kind != ElementKind::kAction || row.Bound.State != BindState::kBound) return nullptr;
  return &BodyOf(cfg, row.Bound).Actions[static_cast<size_t>(row.Bound.Index)];
}

}  // namespace ot::model
