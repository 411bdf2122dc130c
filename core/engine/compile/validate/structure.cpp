// The config's root (a name, something to step, taxonomies with values) and the structure of
// every machine: its reference-slot index, the event selector of each state against its
// probability rows, the message groups of states and machines with their handler selectors and
// rows, state-level selectors against machine-level ones, at most one transition per action
// list, and bracket reads and writes that stay inside the machine's fields.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/printfmt/printfmt.h"
#include "core/engine/compile/validate/checks.h"
#include "core/engine/compile/validate/rules.h"
#include "core/engine/model/selector.h"

namespace ot::validate {
namespace {

using provenance::ConfigPath;

// A selector kind as a template argument: its name.
printfmt::Arg Kind(model::SelectorKind kind) { return std::string(model::String(kind)); }

// Sizes become signed 64-bit here, so comparing one with a negative base stays a signed
// comparison; against a size_t, -1 would turn into a huge number.
int64_t Count(size_t n) { return static_cast<int64_t>(n); }

// A value made on first use: paths and display texts are built only for what is reported, and
// most elements report nothing.
template <class Make>
class Lazy {
 public:
  // Callers hand in lambdas that capture loop variables by reference, so a Lazy must not outlive
  // the loop pass that made it.
  explicit Lazy(Make make) : make_(std::move(make)) {}
  // The first call runs make_ and keeps the result; later calls return a reference to that same
  // object, valid while the Lazy lives. Calling changes value_, so the helpers below take paths by
  // non-const reference.
  const auto& operator()() {
    if (!value_) value_.emplace(make_());
    return *value_;
  }

 private:
  Make make_;
  std::optional<std::invoke_result_t<Make&>> value_;
};

// Whether a condition-and-action list holds anything its checks judge: a bracket read, a
// bracket update or more than one transition.
bool ListMayRaise(std::span<const model::Condition> conditions, std::span<const model::Action> actions) {
  // This scan mirrors validateConditions and validateActions: callers skip a list for which it
  // answers false, so a new check added to either must also be recognised here, or its findings
  // would be lost for such lists.
  for (const model::Condition& condition : conditions) {
    if (std::holds_alternative<model::BracketRead>(condition.Operand)) return true;
  }
  int transitions = 0;
  for (const model::Action& action : actions) {
    // The counter moves only on transitions, as && stops early for other types. One transition
    // gives 1 > 1, false; the second gives 2 > 1 and ends the scan.
    if (action.Type == model::ActionType::kTransition && ++transitions > 1) return true;
    if (action.Type == model::ActionType::kUpdate && action.Bracket) return true;
  }
  return false;
}

// Each bound is judged on its own, so one expression can raise all three.
void validateBracketExpr(const model::BracketExpr& bracket, const model::StateMachine& machine, const ConfigPath& path,
                         const std::string& display, issue::IssueList& out) {
  // The family covers the indexes from base up to, but not including, base + size. With 10 fields,
  // base 12 and size 0 break all three bounds: 12 is not below 10, 0 is not positive and 12 + 0 is
  // past 10.
  const int64_t fields = Count(machine.Fields.size());
  const int64_t base = bracket.FamilyBaseIdx;
  const int64_t size = bracket.FamilySize;
  if (base < 0 || base >= fields) Report(out, ruleBracketBaseOutOfRange, path, {display, base, fields});
  if (size <= 0) Report(out, ruleBracketSizeNotPositive, path, {display, size});
  // An end equal to the field count is allowed: with 10 fields, base 9 and size 1 end at 10 and
  // take the last field.
  if (base + size > fields) Report(out, ruleBracketRangeExceedsFields, path, {display, base, base + size, fields});
}

void validateConditions(const model::StateMachine& machine, std::span<const model::Condition> conditions,
                        const ConfigPath& path, const std::string& display, issue::IssueList& out) {
  for (size_t i = 0; i < conditions.size(); ++i) {
    // Other operands give null and are skipped, but i still counts them: a bracket read in second
    // place is shown as condition[1] even when it is the only one.
    const auto* read = std::get_if<model::BracketRead>(&conditions[i].Operand);
    if (read == nullptr) continue;
    validateBracketExpr(read->Bracket, machine, path, printfmt::Sprintf("%s condition[%d]", display, Count(i)), out);
  }
}

void validateActions(const model::StateMachine& machine, std::span<const model::Action> actions, const ConfigPath& path,
                     const std::string& display, issue::IssueList& out) {
  int64_t transitions = 0;
  for (const model::Action& action : actions) {
    if (action.Type == model::ActionType::kTransition) ++transitions;
  }
  // One issue covers the whole list and carries the count, so three transitions give a single
  // finding with 3, listed before the bracket findings of the same list.
  if (transitions >= 2) Report(out, ruleMultipleTransitions, path, {display, transitions});
  for (size_t i = 0; i < actions.size(); ++i) {
    const model::Action& action = actions[i];
    if (action.Type != model::ActionType::kUpdate || !action.Bracket) continue;
    const std::string where =
        printfmt::Sprintf("%s action[%d](%s)", display, Count(i), std::string(model::String(action.Type)));
    validateBracketExpr(*action.Bracket, machine, path, where, out);
  }
}

// The groups of one owner (a state or the machine); their issues carry the owner's path, and
// the owner's display text leads theirs.
template <class OwnerPath>
void validateMessagesAccepted(const model::StateMachine& machine, OwnerPath& owner,
                              const std::vector<model::MessagesAccepted>& groups, const char* scope,
                              issue::IssueList& out) {
  const auto display = [&]() -> const std::string& { return owner().String(); };
  for (size_t i = 0; i < groups.size(); ++i) {
    const model::MessagesAccepted& group = groups[i];
    Lazy group_display(
        [&] { return printfmt::Sprintf("%s %s messages_accepted[%d](%s)", display(), scope, Count(i), group.Message); });
    const model::SelectorKind kind = group.SelectorKind;
    const int64_t handlers = Count(group.Handlers.size());
    const std::vector<model::ProbabilityDistribution>& rows = group.Probabilities.Rows;
    // Handlers have no stay outcome, so the kind that events use is refused; the arguments name
    // the kind found, then the two accepted ones. The checks below still run for a refused group.
    if (kind == model::SelectorKind::kProbabilisticWithStay) {
      Report(out, ruleHandlerSelectorKindInvalid, owner(),
             {group_display(), Kind(kind), Kind(model::SelectorKind::kStaylessProbabilistic),
              Kind(model::SelectorKind::kFirstValidWins)});
    }
    if (handlers == 0) Report(out, ruleMessageGroupNoHandler, owner(), {group_display()});
    if (kind == model::SelectorKind::kFirstValidWins && !rows.empty()) {
      Report(out, ruleHandlerSelectorExclusive, owner(), {group_display(), Kind(kind)});
    }
    // A group without handlers was already reported above, so handlers > 0 keeps it from a second
    // finding about missing rows.
    if (kind == model::SelectorKind::kStaylessProbabilistic && handlers > 0 && rows.empty()) {
      Report(out, ruleHandlerSelectorNoProbabilities, owner(), {group_display(), Kind(kind)});
    }
    for (size_t r = 0; r < rows.size(); ++r) {
      // A row has one column per handler and none for staying, unlike event rows. In a group
      // without handlers, a row of two columns is reported as 2 against 0.
      if (Count(rows[r].size()) == handlers) continue;
      Report(out, ruleHandlerProbabilityColumns, owner(), {group_display(), Count(r), Count(rows[r].size()), handlers});
    }
    for (size_t j = 0; j < group.Handlers.size(); ++j) {
      const model::Handler& handler = group.Handlers[j];
      if (!ListMayRaise(handler.Conditions, handler.Actions)) continue;
      const std::string handler_display = printfmt::Sprintf("%s handler[%d](%s)", group_display(), Count(j), handler.Name);
      validateConditions(machine, handler.Conditions, owner(), handler_display, out);
      validateActions(machine, handler.Actions, owner(), handler_display, out);
    }
  }
}

// The state's event selector against its rows; a policy binding supplies the rows instead.
template <class StatePath>
void validateEventProbabilities(const model::State& state, StatePath& path_of, issue::IssueList& out) {
  const model::SelectorKind kind = state.EventSelectorKind;
  const std::vector<model::ProbabilityDistribution>& rows = state.Probabilities.Rows;
  const int64_t events = Count(state.Events.size());
  const auto path = [&]() -> const ConfigPath& { return path_of(); };
  const auto display = [&]() -> const std::string& { return path_of().String(); };
  // For events the roles are reversed: the kind with a stay column is accepted, and the stayless
  // one, which handlers use, is refused.
  if (kind == model::SelectorKind::kStaylessProbabilistic) {
    Report(out, ruleEventSelectorKindInvalid, path(),
           {display(), Kind(kind), Kind(model::SelectorKind::kProbabilisticWithStay),
            Kind(model::SelectorKind::kFirstValidWins)});
  }
  if (kind == model::SelectorKind::kProbabilisticWithStay && events > 0 && rows.empty() && !state.Policy) {
    Report(out, ruleEventSelectorNoProbabilities, path(), {display(), Kind(kind)});
  }
  if (rows.empty() && !state.Policy) return;
  if (kind == model::SelectorKind::kFirstValidWins && !rows.empty()) {
    Report(out, ruleEventSelectorExclusive, path(), {display(), Kind(kind)});
  }
  // Column counts are not judged under a policy, but the exclusion above already was:
  // first-valid-wins with rows raises that one finding even when a policy is bound.
  if (state.Policy) return;
  for (size_t r = 0; r < rows.size(); ++r) {
    // One column is for staying and one for each event: two events need three, so {0.2, 0.4, 0.4}
    // passes and {0.5, 0.5} is reported with 2 found, 3 wanted, 2 events.
    if (Count(rows[r].size()) == events + 1) continue;
    Report(out, ruleEventProbabilityColumns, path(), {display(), Count(r), Count(rows[r].size()), events + 1, events});
  }
}

// A state-level group must choose its handlers as the machine-level group of its message does.
template <class StatePath>
void validateDecisionConsistency(const model::StateMachine& machine, const model::State& state, StatePath& path,
                                 issue::IssueList& out) {
  if (state.MessagesAccepted.empty() || machine.MessagesAccepted.empty()) return;
  // Assigning through operator[] keeps the last kind when machine-level groups repeat a message.
  std::map<std::string, model::SelectorKind, std::less<>> machine_kinds;
  for (const model::MessagesAccepted& group : machine.MessagesAccepted)
    machine_kinds[group.Message] = group.SelectorKind;
  for (const model::MessagesAccepted& group : state.MessagesAccepted) {
    const auto found = machine_kinds.find(group.Message);
    // A message that the machine level does not accept has no kind to agree with, so its group is
    // passed over.
    if (found == machine_kinds.end() || found->second == group.SelectorKind) continue;
    Report(out, ruleSelectorKindConflict, path(),
           {path().String(), group.Message, Kind(group.SelectorKind), Kind(found->second)});
  }
}

template <class MachinePath>
void validateStates(const model::StateMachine& machine, MachinePath& machine_path, issue::IssueList& out) {
  for (const model::State& state : machine.States) {
    Lazy state_path([&] { return machine_path().State(state.Name); });
    validateEventProbabilities(state, state_path, out);
    for (const model::Event& event : state.Events) {
      if (!ListMayRaise(event.Conditions, event.Actions)) continue;
      // Event findings carry the event's own path, whereas handler findings carry that of their
      // state or machine. Building it after the filter spares the events that have nothing to
      // report.
      const ConfigPath event_path = state_path().Event(event.Name);
      validateConditions(machine, event.Conditions, event_path, event_path.String(), out);
      validateActions(machine, event.Actions, event_path, event_path.String(), out);
    }
    validateMessagesAccepted(machine, state_path, state.MessagesAccepted, "state-level", out);
    validateDecisionConsistency(machine, state, state_path, out);
  }
}

template <class MachinePath>
void validateReferenceSlots(const model::StateMachine& machine, MachinePath& path, issue::IssueList& out) {
  if (machine.ReferenceIndex.size() == machine.ReferenceSlots.size()) return;
  Report(out, ruleReferenceIndexLength, path(),
         {path().String(), Count(machine.ReferenceIndex.size()), Count(machine.ReferenceSlots.size())});
}

}  // namespace

void validateConfigRoot(const model::Config& cfg, issue::IssueList& out) {
  // Only a zero-length name is refused, so a name of blanks passes. Root findings have no element
  // to point at, hence the default path.
  if (cfg.Name.empty()) Report(out, ruleConfigNameEmpty, {}, {});
  if (cfg.StateMachines.empty() && cfg.EnvironmentRules.empty()) Report(out, ruleNoStateMachines, {}, {});
  // Taxonomies in their declared order; one the order does not list comes after, by name.
  const auto check = [&](const model::TaxonomyDefinition& taxonomy, const std::string& name) {
    if (taxonomy.Values.empty()) Report(out, ruleTaxonomyNoValues, ConfigPath::Taxonomy(name), {name});
  };
  for (const std::string& name : cfg.TaxonomyNames) {
    if (const auto found = cfg.Taxonomy.find(name); found != cfg.Taxonomy.end()) check(found->second, name);
  }
  for (const auto& [name, taxonomy] : cfg.Taxonomy) {
    // This test keeps a taxonomy already checked in the first loop from being reported twice.
    if (std::ranges::find(cfg.TaxonomyNames, name) == cfg.TaxonomyNames.end()) check(taxonomy, name);
  }
}

void validateStateMachines(const model::Config& cfg, issue::IssueList& out) {
  for (const model::StateMachine& machine : cfg.StateMachines) {
    // One Lazy serves all three calls, so the machine's path is made at most once, and state paths
    // are derived from it.
    Lazy path([&] { return ConfigPath::Machine(machine.Name); });
    validateReferenceSlots(machine, path, out);
    validateStates(machine, path, out);
    validateMessagesAccepted(machine, path, machine.MessagesAccepted, "machine-level", out);
  }
}

}  // namespace ot::validate
