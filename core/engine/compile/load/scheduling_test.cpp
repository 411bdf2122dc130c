/*
 * Drives the scheduling rules on configs and machines built in memory, so no scenario text is
 * parsed here. The rules report in two ways: a returned optional error, which Issues flattens into
 * a list, and a Warnings collection filled on the side; Codes reduces both to rule codes that can
 * be compared. The functions edit the config in place, so many tests also look at the fields that
 * must stay as they were after a refusal. The ApplyClockOverride tests come last because an
 * override to the event clock brings the earlier regime check, history check and state defaults
 * together on one config.
 */
#include "core/engine/compile/load/scheduling.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/status_matchers.h"
#include "core/engine/compile/load/load_issues.h"
#include "core/engine/model/authoring/blocks.h"
#include "core/engine/model/config.h"

namespace ot::load {
namespace {

using ::ot::testing::IsOk;

using model::ClockMode;
using model::WorkMode;

// --- Fixture: compiled machines written by hand ---------------------------------------------

// A group for `message` whose one handler transitions out, or only passivates.
model::MessagesAccepted Group(std::string message, bool transitions) {
  const model::ActionType type = transitions ? model::ActionType::kTransition : model::ActionType::kPassivate;
  return {.Message = std::move(message), .Handlers = {model::Handler{.Name = "h", .Actions = {{.Type = type}}}}};
}

model::State Plain(std::string name) { return {.Name = std::move(name)}; }

// One event is enough for the state to count as declaring events. Under the event clock such a
// state needs a dwell or passive entry, otherwise it is reported as W2308.
model::State WithEvents(std::string name) { return {.Name = std::move(name), .Events = {{.Name = "go"}}}; }

// The state gets groups but no events, so its event-clock default depends on whether a handler can
// transition out.
model::State WithGroups(std::string name, std::vector<model::MessagesAccepted> groups) {
  return {.Name = std::move(name), .MessagesAccepted = std::move(groups)};
}

// A machine of the given states, in order; the first one is its init state.
model::StateMachine Machine(std::string name, std::vector<model::State> states) {
  model::StateMachine machine{.Name = std::move(name)};
  machine.States = std::move(states);
  // With no states, index 0 would name nothing, so InitState then keeps the model's own default.
  if (!machine.States.empty()) machine.InitState = 0;
  return machine;
}

// Gives the machine a field `field` with a history ring of `depth`.
void AddHistory(model::StateMachine& machine, std::string field, int64_t depth) {
  // The index is read before the push, so it is that of the new field. In a machine that already
  // holds one field, the ring gets SrcIdx 1 and BaseIdx 2.
  const auto src = static_cast<model::FieldIdx>(machine.Fields.size());
  machine.Fields.push_back({.Name = std::move(field), .ValueType = model::ValueTypeEnum::kFloat, .History = depth});
  machine.Histories.push_back({.SrcIdx = src, .BaseIdx = src + 1, .K = depth});
}

// Update and order stay at the model's defaults; the checks below vary only clock and work.
model::Config ConfigOf(ClockMode clock, WorkMode work, std::vector<model::StateMachine> machines = {}) {
  model::Config cfg;
  cfg.Regime.Clock = clock;
  cfg.Regime.Work = work;
  cfg.StateMachines = std::move(machines);
  return cfg;
}

// No error gives an empty list, so accepted and refused inputs can be compared the same way. One
// error can carry several findings, such as I0902 together with R1816, and they come out as
// separate issues in order.
issue::IssueList Issues(const std::optional<Error>& err) {
  issue::IssueList out;
  if (err.has_value()) CollectLoadIssues(*err, "", nullptr, out);
  return out;
}

// Order and repeats are kept, so comparing with an expected vector also checks how many issues
// there are and in which sequence.
std::vector<std::string> Codes(const issue::IssueList& issues) {
  std::vector<std::string> out;
  for (const auto& i : issues) out.emplace_back(i.Rule->Code);
  return out;
}

// A scheduling block; every key left out is empty, as when not written.
authoring::RawScheduling Block(std::string clock, std::string work = "", std::string update = "",
                               std::string order = "", std::string wake_queue = "") {
  return {std::move(clock), std::move(work), std::move(update), std::move(order), std::move(wake_queue)};
}

// Warnings are turned into issues first, so that notes and errors are compared by the same kind of
// code.
std::vector<std::string> Codes(const issue::Warnings& warnings) { return Codes(WarningIssues(warnings, nullptr)); }

// --- ConvertScheduling -----------------------------------------------------------------------

TEST(ConvertScheduling, ReadsEveryKeyAndKeepsDefaultsForEmptyTexts) {
  model::Config cfg;
  issue::Warnings warnings;
  EXPECT_THAT(ConvertScheduling(Block("event", "frame", "sync", "fixed", "heap"), cfg, warnings), IsOk());
  EXPECT_EQ(cfg.Regime, (model::Regime{.Clock = ClockMode::kEvent,
                                       .Work = WorkMode::kFrame,
                                       .Update = model::UpdateMode::kSync,
                                       .Order = model::OrderMode::kFixed}));
  EXPECT_TRUE(warnings.empty());  // a wake queue under the event clock is used, not ignored

  // cfg still holds the event clock, sync update and fixed order from the first call. Only work is
  // expected to differ from the defaults now, so a call must replace the whole regime and not
  // merge the written keys into the old one.
  EXPECT_THAT(ConvertScheduling(Block("", "event"), cfg, warnings), IsOk());
  EXPECT_EQ(cfg.Regime, (model::Regime{.Work = WorkMode::kEvent}));

  // A scenario without a scheduling block also resets the regime: the event work set just before
  // must be gone.
  EXPECT_THAT(ConvertScheduling(std::nullopt, cfg, warnings), IsOk());
  EXPECT_EQ(cfg.Regime, model::Regime{});
  EXPECT_TRUE(warnings.empty());
}

TEST(ConvertScheduling, UnknownTextNamesKeyAndValidListAndLeavesDefaults) {
  struct Case {
    authoring::RawScheduling block;
    std::string message;
  };
  // Each block has exactly one bad key, placed after valid ones where possible, so one issue is
  // expected per case. Matching is case-sensitive: "Event" is refused although "event" is valid.
  const Case cases[] = {
      {Block("Event", "frame"), "scheduling.clock: unknown value \"Event\" (valid: tick, event)"},
      {Block("event", "rounds"), "scheduling.work: unknown value \"rounds\" (valid: turn, frame, event)"},
      {Block("event", "frame", "later"), "scheduling.update: unknown value \"later\" (valid: async, sync)"},
      {Block("", "", "", "shuffled"), "scheduling.order: unknown value \"shuffled\" (valid: random, fixed)"},
      {Block("event", "frame", "", "", "list"), "scheduling.wake_queue: unknown value \"list\" (valid: heap)"},
  };
  for (const Case& c : cases) {
    model::Config cfg;
    issue::Warnings warnings;
    const issue::IssueList issues = Issues(ConvertScheduling(c.block, cfg, warnings));
    ASSERT_EQ(issues.size(), 1u) << c.message;
    EXPECT_EQ(issues[0].Rule->Code, "I0900");
    EXPECT_EQ(issues[0].Message, c.message);
    // The path is empty because the scheduling block belongs to no machine or state.
    EXPECT_TRUE(issues[0].Path.empty());
    EXPECT_EQ(cfg.Regime, model::Regime{}) << c.message;  // the valid keys are dropped too
  }
}

TEST(ConvertScheduling, WakeQueueUnderTickIsNotedAndWheelIsNotBuilt) {
  struct Case {
    std::string clock, wake_queue;
    std::vector<std::string> errors, notes;
  };
  // Errors and notes are judged independently. "wheel" is an error under either clock because it
  // is not available, and under tick it is also noted as ignored, so that case yields both I0901
  // and I0911. An empty clock means the default, tick, so "heap" alone already earns the note.
  const Case cases[] = {
      {"", "heap", {}, {"I0911"}},
      {"tick", "wheel", {"I0901"}, {"I0911"}},
      {"event", "wheel", {"I0901"}, {}},
      {"later", "heap", {"I0900"}, {"I0911"}},  // an unknown clock counts as tick
      {"event", "", {}, {}},
  };
  for (const Case& c : cases) {
    model::Config cfg;
    issue::Warnings warnings;
    // Work is the same in each case, which leaves clock and wake queue as the only variables.
    const authoring::RawScheduling block = Block(c.clock, "frame", "", "", c.wake_queue);
    EXPECT_EQ(Codes(Issues(ConvertScheduling(block, cfg, warnings))), c.errors) << c.clock << "/" << c.wake_queue;
    EXPECT_EQ(Codes(warnings), c.notes) << c.clock << "/" << c.wake_queue;
  }

  model::Config cfg;
  issue::Warnings warnings;
  // The clock is left out here, yet the note is expected to name tick: the text states the clock
  // in effect, not the key as written.
  const issue::IssueList wheel = Issues(ConvertScheduling(Block("", "", "", "", "wheel"), cfg, warnings));
  ASSERT_EQ(wheel.size(), 1u);
  EXPECT_EQ(wheel[0].Message, "scheduling.wake_queue: \"wheel\" is not implemented yet (available: heap)");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].Error(),
            "scheduling.wake_queue \"wheel\" is ignored under clock: tick (the tick clock needs no wake queue)");
}

// --- ValidateRegime and the history check ------------------------------------------------------

TEST(ValidateRegime, RejectsEventClockWithTurnWorkAndEnvironmentRules) {
  struct Case {
    ClockMode clock;
    WorkMode work;
    bool rules;
    std::vector<std::string> codes;
  };
  // The two rules are checked separately and both are reported when both are broken, I0902 before
  // R1816. Environment rules alone are no problem: under the tick clock the same flag gives no
  // finding.
  const Case cases[] = {
      {ClockMode::kEvent, WorkMode::kTurn, false, {"I0902"}},
      {ClockMode::kEvent, WorkMode::kFrame, false, {}},
      {ClockMode::kEvent, WorkMode::kEvent, false, {}},
      {ClockMode::kTick, WorkMode::kTurn, true, {}},
      {ClockMode::kEvent, WorkMode::kFrame, true, {"R1816"}},
      {ClockMode::kEvent, WorkMode::kTurn, true, {"I0902", "R1816"}},
  };
  for (const Case& c : cases) {
    model::Config cfg = ConfigOf(c.clock, c.work);
    // A default-constructed rule is enough, since its presence is what triggers R1816, not its
    // content.
    if (c.rules) cfg.EnvironmentRules.push_back({});
    EXPECT_EQ(Codes(Issues(ValidateRegime(cfg))), c.codes)
        << model::String(c.clock) << "/" << model::String(c.work) << " rules=" << c.rules;
  }
}

TEST(CheckEventClockHistory, ReportsOnlyTheFirstMachineWithARing) {
  auto plain = Machine("Shop", {Plain("Open")});
  auto first = Machine("Account", {Plain("Active")});
  // This field has no ring and pushes "balance" to index 1. A check that took the machine's first
  // field, instead of following the ring's SrcIdx, would name "Age" in the message.
  first.Fields.push_back({.Name = "Age"});
  AddHistory(first, "balance", 4);
  AddHistory(first, "debt", 2);
  auto second = Machine("Loan", {Plain("Open")});
  AddHistory(second, "rate", 3);

  // Shop has no ring and is passed over, Account has two and Loan has one. The single expected
  // issue names Account's first ring, so the search ends there.
  model::Config cfg = ConfigOf(ClockMode::kEvent, WorkMode::kFrame, {plain, first, second});
  const issue::IssueList issues = Issues(CheckEventClockHistory(cfg));
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].Rule->Code, "I0908");
  EXPECT_EQ(issues[0].Path, "sm=Account");
  EXPECT_NE(issues[0].Message.find("(machine \"Account\" field \"balance\" declares history: 4)"), std::string::npos)
      << issues[0].Message;

  // The same machines pass under the tick clock, which shows that the rings themselves are valid
  // and only their pairing with the event clock is refused.
  cfg.Regime.Clock = ClockMode::kTick;
  EXPECT_THAT(CheckEventClockHistory(cfg), IsOk());
}

// --- Event-clock state defaults ----------------------------------------------------------------

TEST(HandlersCanTransition, StateGroupsShadowMachineGroupsForTheSameMessage) {
  struct Case {
    std::string name;
    std::vector<model::MessagesAccepted> state_groups, machine_groups;
    bool want;
  };
  // Groups are paired by message. A state's own "ping" group hides the machine's "ping" group even
  // if it merely passivates, so the machine's transition does not count. A machine group for
  // "pong" is not hidden by it and makes the answer true.
  const Case cases[] = {
      {"no handlers", {}, {}, false},
      {"own group transitions", {Group("ping", true)}, {}, true},
      {"own group stays", {Group("ping", false)}, {}, false},
      {"machine group transitions", {}, {Group("ping", true)}, true},
      {"machine group stays", {}, {Group("ping", false)}, false},
      {"own group shadows machine group", {Group("ping", false)}, {Group("ping", true)}, false},
      {"machine group for another message", {Group("ping", false)}, {Group("pong", true)}, true},
      {"own transition wins over machine", {Group("ping", true)}, {Group("ping", false)}, true},
  };
  for (const Case& c : cases) {
    auto machine = Machine("M", {WithGroups("Wait", c.state_groups)});
    machine.MessagesAccepted = c.machine_groups;
    EXPECT_EQ(HandlersCanTransition(machine, machine.States.front()), c.want) << c.name;
  }

  // Later handlers of a group count too, not only the first.
  model::MessagesAccepted two = Group("ping", false);
  // The group now holds a passivating handler followed by a transitioning one, so a check that
  // stopped at the first handler would answer false.
  two.Handlers.push_back(Group("ping", true).Handlers.front());
  auto machine = Machine("M", {WithGroups("Wait", {two})});
  EXPECT_TRUE(HandlersCanTransition(machine, machine.States.front()));
}

// A machine whose states cover every branch of the defaults, init state first.
model::StateMachine MixedMachine() {
  // The static dwell exempts this state: it declares an event, as "Moving" does, but is neither
  // reported nor defaulted.
  model::State timed = WithEvents("Timed");
  timed.Dwell = model::StaticDwell{.Value = 2};
  // Passive entry is set by the state itself, so nothing is left to default. It must end up
  // passive without being marked as defaulted.
  model::State asleep = WithEvents("Asleep");
  asleep.PassiveOnEntry = true;
  return Machine("Parcel", {
                               Plain("New"),
                               WithEvents("Moving"),
                               WithGroups("Waiting", {Group("arrive", true)}),
                               timed,
                               asleep,
                               WithGroups("Idle", {Group("ping", false)}),
                           });
}

TEST(ApplyEventClockStateDefaults, ReportsOrDefaultsEveryDwellLessState) {
  // Without the machine-wide passive flag, this dwell-less state with an event would add a third
  // error, W2308, to the list below.
  auto passive = Machine("Ledger", {WithEvents("Open")});
  passive.Passive = true;
  model::Config cfg = ConfigOf(ClockMode::kEvent, WorkMode::kFrame, {MixedMachine(), passive});
  issue::Warnings warnings;

  // Both faulty states are reported in one call: "Moving" because it has events, "Waiting" because
  // its handler can transition out. The check does not stop at the first.
  const issue::IssueList errors = Issues(ApplyEventClockStateDefaults(cfg, warnings));
  ASSERT_EQ(Codes(errors), (std::vector<std::string>{"W2308", "W2309"}));
  EXPECT_EQ(errors[0].Path, "sm=Parcel|state=Moving");
  EXPECT_TRUE(errors[0].Message.starts_with("machine \"Parcel\", state \"Moving\": declares events"));
  EXPECT_EQ(errors[1].Path, "sm=Parcel|state=Waiting");

  // "New" and "Idle" are both defaulted, yet one note is expected, placed at "New", the first of
  // them.
  const issue::IssueList notes = WarningIssues(warnings, nullptr);
  ASSERT_EQ(Codes(notes), (std::vector<std::string>{"W2310"}));
  EXPECT_EQ(notes[0].Path, "sm=Parcel|state=New");

  struct Want {
    std::string state;
    bool passive, defaulted;
  };
  // The rows follow the state order of MixedMachine, and the name assertion in the loop catches a
  // mismatch. The two flags differ for "Asleep": it is passive by declaration, not by default.
  // "New" and "Idle" are defaulted even though the same call returned errors for other states.
  const Want wants[] = {{"New", true, true},     {"Moving", false, false}, {"Waiting", false, false},
                        {"Timed", false, false}, {"Asleep", true, false},  {"Idle", true, true}};
  for (size_t i = 0; i < std::size(wants); ++i) {
    const model::State& s = cfg.StateMachines[0].States[i];
    ASSERT_EQ(s.Name, wants[i].state);
    EXPECT_EQ(s.PassiveOnEntry, wants[i].passive) << s.Name;
    EXPECT_EQ(s.DwellDefaulted, wants[i].defaulted) << s.Name;
  }
  EXPECT_FALSE(cfg.StateMachines[1].States.front().PassiveOnEntry);  // a passive machine is left alone
}

TEST(ApplyEventClockStateDefaults, DoesNothingUnderTheTickClock) {
  // The machine is the one that gives two errors and a note under the event clock, so an empty
  // result here comes from the clock alone.
  model::Config cfg = ConfigOf(ClockMode::kTick, WorkMode::kTurn, {MixedMachine()});
  issue::Warnings warnings;
  EXPECT_THAT(ApplyEventClockStateDefaults(cfg, warnings), IsOk());
  EXPECT_TRUE(warnings.empty());
  for (const auto& s : cfg.StateMachines[0].States) EXPECT_FALSE(s.DwellDefaulted) << s.Name;
}

// --- ApplyClockOverride ------------------------------------------------------------------------

TEST(ApplyClockOverride, EventIsIgnoredWhenAMachineKeepsHistory) {
  // This machine has no history, and its one state would be made passive by the event-clock
  // defaults. It therefore reveals whether defaults were applied before the ring in the second
  // machine was noticed.
  auto plain = Machine("Shop", {Plain("Open")});
  auto ringed = Machine("Account", {Plain("Active")});
  AddHistory(ringed, "balance", 4);
  model::Config cfg = ConfigOf(ClockMode::kTick, WorkMode::kFrame, {plain, ringed});

  const issue::IssueList issues = ApplyClockOverride(cfg, "event");
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].Rule->Code, "I0909");
  // The severity is a warning because the load can go on: the override is dropped and the declared
  // clock stays in force.
  EXPECT_EQ(issues[0].Rule->Severity, issue::Severity::kWarning);
  EXPECT_EQ(issues[0].Path, "sm=Account");
  EXPECT_EQ(issues[0].Message,
            "--clock event ignored: machine \"Account\" field \"balance\" declares bounded field history, which "
            "requires the tick clock; running under the declared tick clock");
  EXPECT_EQ(cfg.Regime.Clock, ClockMode::kTick);
  EXPECT_FALSE(cfg.StateMachines[0].States.front().PassiveOnEntry);  // no event-clock defaults either
}

TEST(ApplyClockOverride, UnknownTextIsAnErrorAndChangesNothing) {
  // The text must match exactly, so a capital letter or a trailing space is refused. The empty
  // text is refused as well, unlike an empty clock key in the scheduling block, which means the
  // default.
  for (const std::string_view text : {"Event", "", "tick "}) {
    model::Config cfg = ConfigOf(ClockMode::kTick, WorkMode::kFrame, {MixedMachine()});
    const issue::IssueList issues = ApplyClockOverride(cfg, text);
    ASSERT_EQ(issues.size(), 1u) << text;
    EXPECT_EQ(issues[0].Rule->Code, "I0910");
    EXPECT_EQ(issues[0].Rule->Severity, issue::Severity::kError);
    EXPECT_EQ(issues[0].Message, "clock override: unknown value \"" + std::string(text) + "\" (valid: tick, event)");
    EXPECT_EQ(cfg.Regime.Clock, ClockMode::kTick);
    // The first state is "New", which an applied event clock would have marked as defaulted.
    EXPECT_FALSE(cfg.StateMachines[0].States.front().DwellDefaulted);
  }
}

TEST(ApplyClockOverride, EventAppliesStateDefaultsAndReportsNotesBeforeErrors) {
  model::Config cfg = ConfigOf(ClockMode::kTick, WorkMode::kFrame, {MixedMachine()});

  const issue::IssueList issues = ApplyClockOverride(cfg, "event");
  // Warnings come before errors in the returned list, so the W2310 note leads.
  EXPECT_EQ(Codes(issues), (std::vector<std::string>{"W2310", "W2308", "W2309"}));
  // The clock stays switched although errors were returned. The config is not rolled back, so a
  // caller has to judge the outcome by the issues and not by the clock.
  EXPECT_EQ(cfg.Regime.Clock, ClockMode::kEvent);
  EXPECT_TRUE(cfg.StateMachines[0].States.front().DwellDefaulted);
}

TEST(ApplyClockOverride, OnACopyLeavesTheCompiledConfigAsItWas) {
  const model::Config compiled = ConfigOf(ClockMode::kTick, WorkMode::kFrame, {MixedMachine()});
  // The override writes into the config it is given, so a run with its own clock needs a copy. The
  // copy has to include the machines and their states, or the defaults set on `run` would show up
  // in `compiled`.
  model::Config run = compiled;

  EXPECT_EQ(Codes(ApplyClockOverride(run, "event")), (std::vector<std::string>{"W2310", "W2308", "W2309"}));
  EXPECT_TRUE(run.StateMachines[0].States.front().DwellDefaulted);
  EXPECT_EQ(compiled.Regime.Clock, ClockMode::kTick);
  for (const model::State& s : compiled.StateMachines[0].States) EXPECT_FALSE(s.DwellDefaulted) << s.Name;
  EXPECT_FALSE(compiled.StateMachines[0].States.front().PassiveOnEntry);
}

TEST(ApplyClockOverride, InvalidRegimeStopsBeforeStateDefaults) {
  model::Config cfg = ConfigOf(ClockMode::kTick, WorkMode::kTurn, {Machine("Shop", {Plain("Open")})});

  // Turn work cannot go with the event clock. "Open" would normally be defaulted with a W2310
  // note, so I0902 standing alone shows that the defaults were not reached.
  EXPECT_EQ(Codes(ApplyClockOverride(cfg, "event")), (std::vector<std::string>{"I0902"}));
  EXPECT_FALSE(cfg.StateMachines[0].States.front().PassiveOnEntry);
}

TEST(ApplyClockOverride, TickSwitchesBackAndKeepsEarlierDefaults) {
  auto machine = Machine("Shop", {Plain("Open")});
  // These two flags are set by hand to mimic a config whose event-clock defaults have already been
  // applied.
  machine.States.front().PassiveOnEntry = true;
  machine.States.front().DwellDefaulted = true;
  model::Config cfg = ConfigOf(ClockMode::kEvent, WorkMode::kFrame, {machine});
  cfg.EnvironmentRules.push_back({});  // judged only under the event clock

  EXPECT_TRUE(ApplyClockOverride(cfg, "tick").empty());
  EXPECT_EQ(cfg.Regime.Clock, ClockMode::kTick);
  // Going back to tick does not undo the defaults: the mark from the event clock remains on the
  // state.
  EXPECT_TRUE(cfg.StateMachines[0].States.front().DwellDefaulted);
}

}  // namespace
}  // namespace ot::load
