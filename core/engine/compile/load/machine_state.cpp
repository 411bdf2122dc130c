#include "core/engine/compile/load/machine_state.h"

#include <set>
#include <span>
#include <string_view>
#include <utility>

#include "base/errors/error_list.h"
#include "base/printfmt/printfmt.h"
#include "core/engine/compile/load/action.h"
#include "core/engine/compile/load/condition.h"
#include "core/engine/compile/load/declared_order.h"
#include "core/engine/compile/load/dwell.h"
#include "core/engine/compile/load/probability_rows.h"
#include "core/engine/compile/load/rules.h"
#include "core/engine/model/authoring/state.h"
#include "core/engine/model/machine.h"

namespace ot::load {
namespace {

// The selector a state's `decision` word names: no word and "stochastic" draw with a stay
// column, "first_wins" is the first event whose conditions hold; otherwise one of the
// selector names.
std::optional<model::SelectorKind> StateSelector(std::string_view decision) {
  if (decision.empty() || decision == "stochastic") return model::SelectorKind::kProbabilisticWithStay;
  if (decision == "first_wins") return model::SelectorKind::kFirstValidWins;
  return model::LookupSelectorKind(decision);
}

// Checks every row of the state's matrix; a row that fails stays as written.
void CheckStateRows(model::AgeMatrix& matrix, const issue::LazyPath& state_path, LazyText context,
                    std::string_view state, issue::Warnings& warnings, ErrorList& errors) {
  for (size_t i = 0; i < matrix.Rows.size(); ++i) {
    const RowSite site{.Owner = &state_path,
                       .OwnPath = true,
                       .Context = context,
                       .Label = ", probability row ",
                       .Row = static_cast<int64_t>(i)};
    errors.Add(CheckProbabilityRow(matrix.Rows[i], ruleProbabilityRowSum, site, state, warnings));
  }
}

// Events of a state up to this many look for a repeated name by comparing with those before.
constexpr size_t kLinearScan = 16;

// Answers, for each event in turn, whether an earlier event of the state has its name. A state has
// a few events, so their names are compared directly and nothing is allocated; past kLinearScan
// the names go through one set, so a state of thousands of events stays n log n.
class RepeatedEventNames {
 public:
  explicit RepeatedEventNames(std::span<const authoring::RawEvent> events) : events_(events) {}

  // Call once for every event with a name, in order.
  bool Repeated(size_t i) {
    const std::string_view name = events_[i].name;
    if (events_.size() > kLinearScan) return !seen_.insert(name).second;
    for (size_t j = 0; j < i; ++j) {
      if (events_[j].name == name) return true;
    }
    return false;
  }

 private:
  std::span<const authoring::RawEvent> events_;
  std::set<std::string_view> seen_;
};

}  // namespace

std::vector<std::string> StateOrder(const std::map<std::string, authoring::RawState>& states,
                                    std::span<const std::string> declared) {
  return DeclaredOrder(declared, SortedKeys(states));
}

Status ConvertStates(std::map<std::string, authoring::RawState>& states, std::span<const std::string> declared,
                     model::StateMachine& machine, model::Config& cfg, issue::Warnings& warnings) {
  machine.StateIndex.clear();
  ErrorList errors;
  const provenance::ConfigPath machine_path = provenance::ConfigPath::Machine(machine.Name);
  machine.States.reserve(machine.States.size() + states.size());
  for (const std::string& name : StateOrder(states, declared)) {
    Result<model::State> state = ConvertState(name, machine, machine_path, cfg, warnings, states.at(name));
    if (!state) {
      errors.Add(std::move(state.error()));
      continue;
    }
    state->Index = static_cast<model::StateIdx>(machine.States.size());
    machine.StateIndex[name] = state->Index;
    machine.States.push_back(std::move(*state));
  }
  return errors.Join();
}

Result<model::State> ConvertState(std::string_view name, model::StateMachine& machine,
                                  const provenance::ConfigPath& machine_path, model::Config& cfg,
                                  issue::Warnings& warnings, authoring::RawState& raw) {
  if (name.empty()) {
    return std::unexpected(
        issue::Violation{ruleEmptyName, machine_path, {printfmt::Sprintf("machine %q: state", machine.Name)}}.AsError());
  }
  const std::string state_name(name);
  // The state's path, like its context text, is made only for a problem.
  const auto state_path = [&] { return machine_path.State(name); };
  const issue::LazyPath path = state_path;
  // The context texts are made only for a problem: nearly every state and event has none.
  const auto context = [&] { return printfmt::Sprintf("machine %q, state %q", machine.Name, state_name); };
  ErrorList errors;

  // A terminal state always stays and takes no part in the turn.
  const bool authored_rows = !raw.probabilities.Rows.empty();
  model::AgeMatrix matrix = AuthoredMatrix(std::move(raw.probabilities));
  bool passive_on_entry = raw.passive_on_entry;
  if (raw.terminal) {
    if (!raw.events.empty() || authored_rows) {
      errors.Add(issue::Violation{ruleTerminalWithEvents, path, {machine.Name, state_name}}.AsError());
    } else {
      matrix = model::AgeMatrix{.Rows = {{1.0}}, .AgeKeys = std::nullopt, .Authored = {{1.0}}};
      passive_on_entry = true;
    }
  }

  const std::optional<model::SelectorKind> selector = StateSelector(raw.decision);
  if (!selector) {
    errors.Add(
        printfmt::Errorf("%s: %w", context(), issue::Violation{ruleInvalidDecision, path, {raw.decision}}.AsError()));
  }

  std::optional<model::Dwell> dwell;
  if (raw.dwell.has_value()) {
    Result<model::StaticDwell> converted = ConvertDwell(path, *raw.dwell, context);
    if (converted) {
      dwell = *converted;
    } else {
      errors.Add(std::move(converted.error()));
    }
  }

  model::State state{
      .Name = state_name,
      .Description = std::move(raw.description),
      .EventSelectorKind = selector.value_or(model::SelectorKind{}),
      .DecisionAuthored = std::move(raw.decision),
      .Events = std::vector<model::Event>(raw.events.size()),
      .Probabilities = std::move(matrix),
      .PassiveOnEntry = passive_on_entry,
      .Terminal = raw.terminal,
      .Dwell = std::move(dwell),
  };

  errors.Add(ValidateAgeKeys(path, state.Probabilities.AgeKeys, context));
  CheckStateRows(state.Probabilities, path, context, state_name, warnings, errors);

  RepeatedEventNames names(raw.events);
  for (size_t i = 0; i < raw.events.size(); ++i) {
    const authoring::RawEvent& event = raw.events[i];
    if (event.name.empty()) {
      errors.Add(issue::Violation{ruleEmptyName, path, {printfmt::Sprintf("%s: event", context())}}.AsError());
      continue;
    }
    // The event's path is made only when it or one of its conditions and actions reports.
    const auto event_path = [&] { return path.Get().Event(event.name); };
    if (names.Repeated(i)) {
      errors.Add(issue::Violation{ruleDuplicateEvent, event_path(), {machine.Name, state_name, event.name}}.AsError());
      continue;
    }
    const auto event_context = [&] { return printfmt::Sprintf("%s, event %q", context(), event.name); };
    Result<std::vector<model::Condition>> conditions =
        ConvertConditions(event.conditions, machine, cfg, /*handler=*/false, event_context, event_path, warnings);
    Result<std::vector<model::Action>> actions =
        ConvertActions(event.actions, machine, cfg, /*handler=*/false, event_path, warnings);
    if (!conditions || !actions) {
      ErrorList failures;
      if (!conditions) failures.Add(std::move(conditions.error()));
      if (!actions) failures.Add(std::move(actions.error()));
      errors.Add(printfmt::Errorf("%s: %w", event_context(), failures.Join().error()));
      continue;
    }
    state.Events[i] =
        model::Event{.Name = event.name, .Conditions = std::move(*conditions), .Actions = std::move(*actions)};
  }

  if (!errors.empty()) return std::unexpected(errors.Join().error());
  return state;
}

}  // namespace ot::load
