/*
 * Looks an event up by name, first over the states of the entity's machine and then in its current
 * state, and checks conditions only for an event found there. The order decides the error: unknown
 * target, unknown event, unmet conditions, wrong state. On success the caller gets a pointer into
 * the machine's own state, not a copy.
 */
#include "core/engine/runtime/eval/validate_event.h"

#include <algorithm>

namespace ot::eval {
namespace {

const model::Event* findEvent(const model::State& state, std::string_view name) {
  auto it =
      std::find_if(state.Events.begin(), state.Events.end(), [&](const model::Event& e) { return e.Name == name; });
  return it == state.Events.end() ? nullptr : &*it;
}

}  // namespace

Result<const model::Event*> ValidateEvent(store::EntityStore& store, space::Access space, model::EntityHandle handle,
                                          std::string_view event) {
  const store::ArchetypeView view = store.Access(handle);
  const model::State* current = store.Frame(model::Frame::kSnapshot).State(handle);
  // Stands before GetMachine, which needs a view with an archetype.
  if (view.arch == nullptr || current == nullptr) return Fail(Error::From(ErrTargetNotFound));
  const model::StateMachine& machine = view.GetMachine();

  // Filled in the order of the machine's states, which the wrong-state error keeps.
  std::vector<std::string> available;
  for (const model::State& s : machine.States) {
    if (findEvent(s, event) != nullptr) available.push_back(s.Name);
  }
  if (available.empty()) {
    return Fail(Error::Typed(EventNotFoundError{.EventName = std::string(event), .MachineName = machine.Name}));
  }

  if (const model::Event* found = findEvent(*current, event)) {
    std::vector<ConditionResult> results = CheckConditions(view, found->Conditions, nullptr, store.Frames(), space);
    const bool blocked =
        std::any_of(results.begin(), results.end(), [](const ConditionResult& r) { return !r.Passed; });
    if (blocked) {
      // The passed results go along with the failed ones, so a caller can show the whole list.
      return Fail(Error::Typed(EventConditionsError{.EventName = std::string(event), .Results = std::move(results)}));
    }
    return found;
  }

  EventWrongStateError wrong{
      .EventName = std::string(event), .CurrentState = current->Name, .AvailableInStates = std::move(available)};
  for (const model::Event& e : current->Events) wrong.CurrentStateEvents.push_back(e.Name);
  return Fail(Error::Typed(std::move(wrong)));
}

}  // namespace ot::eval
