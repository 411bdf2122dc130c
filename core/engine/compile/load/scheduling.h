// The scheduling regime: reading the `scheduling` block into the Config's Regime, rejecting
// regimes that cannot run, giving dwell-less states a safe default under the event clock, and
// switching a compiled Config to another clock for one run.
//
//   ErrorList errors;
//   errors.Add(ConvertScheduling(raw.scheduling, cfg, warnings));   // Regime, or its defaults
//   errors.Add(ValidateRegime(cfg));                                 // I0902, R1816
//   errors.Add(CheckEventClockHistory(cfg));                         // I0908
//   errors.Add(ApplyEventClockStateDefaults(cfg, warnings));         // W2308, W2309, W2310
//
//   issue::IssueList issues = ApplyClockOverride(compiled, "event");  // at run set-up
//
// Errors are issue::Violation values, several joined; notes (I0911, W2310, I0909) go to the
// warnings list in the order raised. Machines and states are visited in their Config order, so
// the findings come out the same on every compile. The functions that take a non-const Config
// change it in place: call them before the Config is shared with a run, or on a run's own copy
// (a copy holds its own machines and states).
#pragma once

#include <optional>
#include <string_view>

#include "base/errors/error.h"
#include "core/engine/issue/rule.h"
#include "core/engine/issue/validation_issue.h"

namespace ot::authoring {
struct RawScheduling;
}  // namespace ot::authoring
namespace ot::model {
struct Config;
struct State;
struct StateMachine;
}  // namespace ot::model

namespace ot::load {

// Sets cfg.Regime from the block; without a block, the defaults. An empty text keeps a key's
// default. Unknown texts raise I0900 (I0901 for the not yet built wake queue "wheel"), and then
// the Regime is left as it was and their join is returned. A wake_queue written while the clock
// read is not event (an unknown clock counts as tick) notes info I0911.
Status ConvertScheduling(const std::optional<authoring::RawScheduling>& block, model::Config& cfg,
                         issue::Warnings& warnings);

// I0902 for the event clock with work: turn, then R1816 for environment rules under the event
// clock; their join, or ok.
Status ValidateRegime(const model::Config& cfg);

// Under the event clock, I0908 for the first machine (machine order) that declares a history
// ring, naming the ring's source field and its declared depth; ok otherwise.
Status CheckEventClockHistory(const model::Config& cfg);

// Under the event clock only: every state without a dwell, not already passive on entry, of a
// machine that is not passive, either raises W2308 (it has events), W2309 (its handlers can
// transition out) or becomes passive on entry with DwellDefaulted set, noting W2310 when it is
// the machine's init state. Returns the join of the errors, or ok.
Status ApplyEventClockStateDefaults(model::Config& cfg, issue::Warnings& warnings);

// Whether a handler of `state` can move the entity out: a transition action in one of the
// state's own message groups, or in a machine-wide group of a message the state's own groups
// do not handle (the state's group shadows the machine's for the same message). Only each
// handler's own action list is read.
bool HandlersCanTransition(const model::StateMachine& machine, const model::State& state);

// Switches the clock of a compiled Config for one run. "tick" sets the tick clock; "event" sets
// the event clock unless a machine declares a history ring, in which case warning I0909 is noted
// and the clock stays as it was. After a switch, the regime is validated and, when it is valid,
// the event-clock state defaults are applied. Any other text (matched exactly) is error I0910
// and changes nothing. Switching to tick does not undo defaults applied earlier.
Status ApplyClockOverride(model::Config& cfg, std::string_view clock, issue::Warnings& warnings);

// The same, reported as issues without a source map: the notes first, in order, then the
// issues of the error. The caller treats any issue of severity error as a failed set-up.
issue::IssueList ApplyClockOverride(model::Config& cfg, std::string_view clock);

}  // namespace ot::load
