#include "core/engine/compile/load/scheduling.h"

#include <algorithm>
#include <cassert>
#include <string>

#include "base/errors/error_list.h"
#include "core/engine/compile/load/environment/environment.h"
#include "core/engine/compile/load/load_issues.h"
#include "core/engine/compile/load/rules.h"
#include "core/engine/model/authoring/blocks.h"
#include "core/engine/model/config.h"
#include "core/engine/model/machine.h"
#include "core/engine/model/state.h"

namespace ot::load {
namespace {

using provenance::ConfigPath;

// The value `text` names for the scheduling key `key`. An empty text gives the default (the
// zero value); an unknown one adds I0900 with the valid texts to `errors` and gives the default
// too, which is what the clock check for I0911 then sees.
template <typename Mode>
Mode ReadMode(std::string_view key, std::string_view text, std::optional<Mode> (*parse)(std::string_view),
              std::string_view valid, ErrorList& errors) {
  if (text.empty()) return Mode{};
  if (std::optional<Mode> mode = parse(text)) return *mode;
  errors.Add(issue::Violation{ruleSchedulingValue, {}, {key, text, valid}}.AsError());
  return Mode{};
}

// The wake queue names one more text than it accepts: "wheel" is planned, not built.
void CheckWakeQueue(std::string_view text, ErrorList& errors) {
  if (text.empty()) return;
  if (text == "wheel") {
    errors.Add(issue::Violation{ruleWakeQueueUnimplemented, {}, {text}}.AsError());
    return;
  }
  ReadMode("wake_queue", text, model::ParseWakeQueueKind, "heap", errors);
}

// The first machine, in machine order, that declares a history ring, with the source field of
// its first ring.
struct HistoryRingOwner {
  const model::StateMachine* machine = nullptr;
  const model::Field* field = nullptr;
};

std::optional<HistoryRingOwner> FirstHistoryRing(const model::Config& cfg) {
  for (const auto& machine : cfg.StateMachines) {
    if (machine.Histories.empty()) continue;
    const model::FieldIdx src = machine.Histories.front().SrcIdx;
    // The machine compiler makes every ring from one of the machine's own fields.
    assert(src >= 0 && static_cast<size_t>(src) < machine.Fields.size());
    return HistoryRingOwner{&machine, &machine.Fields[static_cast<size_t>(src)]};
  }
  return std::nullopt;
}

bool HasTransition(const model::Handler& handler) {
  return std::ranges::any_of(handler.Actions,
                             [](const model::Action& a) { return a.Type == model::ActionType::kTransition; });
}

bool GroupCanTransition(const model::MessagesAccepted& group) {
  return std::ranges::any_of(group.Handlers, HasTransition);
}

bool StateHandles(const model::State& state, std::string_view message) {
  return std::ranges::any_of(state.MessagesAccepted,
                             [&](const model::MessagesAccepted& g) { return g.Message == message; });
}

// Validates the regime after a clock switch and, when it is valid, applies the state defaults
// the new clock asks for.
Status SettleClock(model::Config& cfg, issue::Warnings& warnings) {
  if (Status err = ValidateRegime(cfg); !err.ok()) return err;
  return ApplyEventClockStateDefaults(cfg, warnings);
}

}  // namespace

Status ConvertScheduling(const std::optional<authoring::RawScheduling>& block, model::Config& cfg,
                         issue::Warnings& warnings) {
  if (!block.has_value()) {
    cfg.Regime = model::Regime{};
    return {};
  }
  ErrorList errors;
  const auto clock = ReadMode("clock", block->clock, model::ParseClockMode, "tick, event", errors);
  const auto work = ReadMode("work", block->work, model::ParseWorkMode, "turn, frame, event", errors);
  const auto update = ReadMode("update", block->update, model::ParseUpdateMode, "async, sync", errors);
  const auto order = ReadMode("order", block->order, model::ParseOrderMode, "random, fixed", errors);
  CheckWakeQueue(block->wake_queue, errors);

  if (!block->wake_queue.empty() && clock != model::ClockMode::kEvent) {
    warnings.push_back(issue::Violation{ruleWakeQueueIgnored, {}, {block->wake_queue}});
  }
  if (!errors.empty()) return errors.Join();

  cfg.Regime = model::Regime{
      .Clock = clock, .Work = work, .Update = update, .Order = order, .WakeQueue = model::WakeQueueKind::kHeap};
  return {};
}

Status ValidateRegime(const model::Config& cfg) {
  ErrorList errors;
  if (cfg.Regime.Clock == model::ClockMode::kEvent && cfg.Regime.Work == model::WorkMode::kTurn) {
    errors.Add(issue::Violation{ruleEventClockWorkTurn, {}, {}}.AsError());
  }
  errors.Add(environment::CheckClock(cfg));
  return errors.Join();
}

Status CheckEventClockHistory(const model::Config& cfg) {
  if (cfg.Regime.Clock != model::ClockMode::kEvent) return {};
  const std::optional<HistoryRingOwner> owner = FirstHistoryRing(cfg);
  if (!owner.has_value()) return {};
  const std::string& machine = owner->machine->Name;
  return issue::Violation{
      ruleEventClockHistory, ConfigPath::Machine(machine), {machine, owner->field->Name, owner->field->History}}
      .AsError();
}

Status ApplyEventClockStateDefaults(model::Config& cfg, issue::Warnings& warnings) {
  if (cfg.Regime.Clock != model::ClockMode::kEvent) return {};
  ErrorList errors;
  for (model::StateMachine& machine : cfg.StateMachines) {
    if (machine.Passive) continue;
    for (size_t s = 0; s < machine.States.size(); ++s) {
      model::State& state = machine.States[s];
      if (state.Dwell.has_value() || state.PassiveOnEntry) continue;
      const ConfigPath path = ConfigPath::Machine(machine.Name).State(state.Name);
      const std::vector<printfmt::Arg> names = {machine.Name, state.Name};
      if (!state.Events.empty()) {
        errors.Add(issue::Violation{ruleEventClockEventsNoDwell, path, names}.AsError());
      } else if (HandlersCanTransition(machine, state)) {
        // Passive on entry would leave no way back: the messages that lead out never wake it.
        errors.Add(issue::Violation{ruleEventClockWaitStateNoDwell, path, names}.AsError());
      } else {
        state.PassiveOnEntry = true;
        state.DwellDefaulted = true;
        if (machine.InitState == static_cast<model::StateIdx>(s)) {
          warnings.push_back(issue::Violation{ruleEventClockInitStateRetires, path, names});
        }
      }
    }
  }
  return errors.Join();
}

bool HandlersCanTransition(const model::StateMachine& machine, const model::State& state) {
  if (std::ranges::any_of(state.MessagesAccepted, GroupCanTransition)) return true;
  return std::ranges::any_of(machine.MessagesAccepted, [&](const model::MessagesAccepted& group) {
    return !StateHandles(state, group.Message) && GroupCanTransition(group);
  });
}

Status ApplyClockOverride(model::Config& cfg, std::string_view clock, issue::Warnings& warnings) {
  if (clock == "tick") {
    cfg.Regime.Clock = model::ClockMode::kTick;
    return SettleClock(cfg, warnings);
  }
  if (clock == "event") {
    // A history ring advances once per stepped turn; under the event clock its lags would no
    // longer count turns, so the run keeps the declared clock instead.
    if (const std::optional<HistoryRingOwner> owner = FirstHistoryRing(cfg)) {
      const std::string& machine = owner->machine->Name;
      warnings.push_back(
          issue::Violation{ruleClockOverrideIgnored, ConfigPath::Machine(machine), {machine, owner->field->Name}});
      return {};
    }
    cfg.Regime.Clock = model::ClockMode::kEvent;
    return SettleClock(cfg, warnings);
  }
  return issue::Violation{ruleClockOverrideValue, {}, {clock}}.AsError();
}

issue::IssueList ApplyClockOverride(model::Config& cfg, std::string_view clock) {
  issue::Warnings warnings;
  const Status err = ApplyClockOverride(cfg, clock, warnings);
  issue::IssueList issues = WarningIssues(warnings, nullptr);
  if (!err.ok()) CollectLoadIssues(err.error(), "", nullptr, issues);
  return issues;
}

}  // namespace ot::load
