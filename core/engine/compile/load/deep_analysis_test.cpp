#include "core/engine/compile/load/deep_analysis.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/engine/compile/load/compile_test_util.h"
#include "core/engine/compile/load/decode_source.h"
#include "core/engine/compile/sourcewalk/walk.h"

namespace ot::load {
namespace {

using model::BindState;
using model::ElementKind;

// One line per row: depth-indented "kind name #index bound-state", synthetic rows marked.
std::vector<std::string> Outline(const model::DeepAnalysis& d) {
  std::vector<std::string> out;
  for (size_t id = 0; id < d.Elements.size(); ++id) {
    const model::Element& e = d.Elements[id];
    int depth = 0;
    for (auto p = e.Parent; p >= 0; p = d.Elements[static_cast<size_t>(p)].Parent) ++depth;
    static const char* kBind[] = {"not-reached", "dropped", "bound"};
    out.push_back(std::string(static_cast<size_t>(depth) * 2, ' ') + model::String(e.Kind) + " " + e.Name + " #" +
                  std::to_string(e.Index) + " " + kBind[static_cast<int>(e.Bound.State)] +
                  (e.Origin >= 0 ? " from " + std::to_string(e.Origin) : ""));
  }
  return out;
}

constexpr const char* kParcel = R"(name: rows
state_machines:
  Parcel:
    reference: [{name: depot, entity: Parcel}]
    collections: [{name: items, entity: Parcel}]
    init_state: Waiting
    states:
      Waiting:
        events:
          - name: dispatch
            conditions: [{field: Age, operator: atMost, value: 10}]
            actions:
              - {type: transition, state: Gone}
        messages_accepted:
          - message: ping
            handlers: [{name: pong}]
      Gone: {terminal: true}
)";

TEST(DeepAnalysis, ListsLocatesAndBindsTheAuthoredElements) {
  const LoadResult r = testing::Compile(kParcel);
  ASSERT_TRUE(r.Config && r.Config->DeepAnalysis);
  EXPECT_TRUE(testing::FindingsOf(r).empty()) << issue::Join(r.Issues);
  const model::DeepAnalysis& d = *r.Config->DeepAnalysis;
  // Whatever later passes make of the events, the rows and their order come from the text.
  std::vector<std::string> outline = Outline(d);
  for (std::string& line : outline) line = line.substr(0, line.rfind(' '));
  EXPECT_EQ(outline, (std::vector<std::string>{
                         "machine Parcel #0",
                         "  reference depot #0",
                         "  collection items #0",
                         "  state Waiting #0",
                         "    event dispatch #0",
                         "      condition  #0",
                         "      action  #0",
                         "    messages_accepted ping #0",
                         "      handler pong #0",
                         "  state Gone #1",
                     }));
  const model::Element& machine = d.Elements[0];
  EXPECT_EQ(machine.End, 10);
  EXPECT_EQ(machine.Bound.State, BindState::kBound);
  EXPECT_EQ(machine.Position, (provenance::Position{3, 3}));
  EXPECT_EQ(d.Elements[4].NamePosition, (provenance::Position{10, 19}));  // the event's name
  EXPECT_EQ(d.Elements[3].Bound.InState, 0);
  EXPECT_EQ(d.Elements[9].Bound.InState, 1);

  EXPECT_TRUE(d.Divergences.empty());
  EXPECT_EQ(RowChain(d.Elements, 6), "machine Parcel \u203a state Waiting \u203a event dispatch \u203a action #0");
  EXPECT_EQ(d.States.size(), 2u);  // one facts row per bound state
}

TEST(DeepAnalysis, StopsBindingWhereTheBuildStopped) {
  // A catalog without entries stops the build before any machine is converted.
  std::string text = kParcel;
  text += "catalog:\n  menu: []\n";
  const LoadResult structural = testing::Compile(text);
  ASSERT_TRUE(structural.Config && structural.Config->DeepAnalysis);
  for (const model::Element& e : structural.Config->DeepAnalysis->Elements) {
    EXPECT_EQ(e.Bound.State, BindState::kNotReached) << model::String(e.Kind) << " " << e.Name;
  }
  EXPECT_TRUE(structural.Config->DeepAnalysis->Runs.empty());
}

TEST(DeepAnalysis, SyntheticRowsHangUnderTheirTargetMachine) {
  std::vector<model::Element> rows;
  {
    authoring::RawStateMachines machines;
    machines["Account"];
    authoring::RawState& s = machines["Person"].states["Idle"];
    s.events.resize(1);
    s.events[0].actions.resize(2);
    sourcewalk::DeclOrder order;
    order.StateMachines = {"Person", "Account"};
    rows = EnumerateElements(machines, order);
  }
  const SyntheticHandler entries[] = {
      {.Machine = "Account",
       .Message = "m1",
       .Handler = "h1",
       .Origin = "Person",
       .State = "Idle",
       .Event = 0,
       .Action = 1},
      {.Machine = "Bank",
       .Message = "m2",
       .Handler = "h2",
       .Origin = "Person",
       .State = "Idle",
       .Event = 0,
       .Action = 9},
  };
  const size_t authored = rows.size();
  AppendSynthetic(rows, entries);
  const model::ElementID origin = 4;  // Person > Idle > event #0 > action #1
  ASSERT_EQ(rows[origin].Kind, ElementKind::kAction);
  ASSERT_EQ(rows.size(), authored + 7);
  EXPECT_EQ(rows[authored].Kind, ElementKind::kAccepted);
  EXPECT_EQ(rows[authored].Parent, NamedChild(rows, model::kNoElement, "Account"));
  EXPECT_EQ(rows[authored].Origin, origin);
  EXPECT_EQ(rows[authored + 3].Kind, ElementKind::kMachine);  // Bank has no row of its own
  EXPECT_EQ(rows[authored + 3].Index, 2);
  EXPECT_EQ(rows[authored + 3].Origin, model::kNoElement);  // action #9 does not exist
  EXPECT_EQ(rows[authored + 4].Parent, static_cast<model::ElementID>(authored + 3));
  EXPECT_EQ(rows[authored + 4].End, static_cast<model::ElementID>(authored + 7));
}

TEST(DeepAnalysis, NullItemsAndMergeCopiesDiverge) {
  const LoadResult r = testing::Compile(R"(name: copies
state_machines:
  Base: &base
    states: {Idle: {events: [{name: tick, actions: [~, {type: passivate}]}]}}
  Copy: *base
)");
  ASSERT_TRUE(r.Config && r.Config->DeepAnalysis);
  std::vector<std::string> seen;
  for (const model::Divergence& d : r.Config->DeepAnalysis->Divergences) {
    seen.push_back(std::to_string(static_cast<int>(d.Kind)) + " " + d.Chain);
  }
  // The alias's rows have no text of their own; the null action is a divergence of its own.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "2 machine Base \u203a state Idle \u203a event tick \u203a action ~",
                      "3 machine Copy \u203a state Idle",
                      "3 machine Copy \u203a state Idle \u203a event tick",
                      "3 machine Copy \u203a state Idle \u203a event tick \u203a action #0",
                  }));
}

// Each row's placement ("line:col name line:col", empty when unplaced) and each divergence, for
// one scenario whose rows are placed through the index of `options`.
std::vector<std::string> Placements(std::string_view text, sourcewalk::WalkOptions options) {
  DecodedSource decoded = Decode(text, {});
  if (!decoded.source_tree) return {"does not parse"};
  const sourcewalk::WalkResult walked = sourcewalk::Walk(text, *decoded.source_tree, options);
  std::vector<model::Element> rows = EnumerateElements(decoded.raw.state_machines, walked.order);
  const std::vector<model::Divergence> divergences = LocateElements(rows, walked.index);
  std::vector<std::string> out;
  for (const model::Element& row : rows) {
    out.push_back(std::to_string(row.Position.Line) + ":" + std::to_string(row.Position.Col) + " name " +
                  std::to_string(row.NamePosition.Line) + ":" + std::to_string(row.NamePosition.Col));
  }
  for (const model::Divergence& d : divergences) {
    out.push_back(std::to_string(static_cast<int>(d.Kind)) + " " + d.Chain + " #" + std::to_string(d.Element));
  }
  return out;
}

// The compile indexes only the keys that list rows; its rows must land exactly where the
// editor's whole index puts them, divergences included, however the text is shaped.
TEST(LocateElements, TheListingKeysIndexPlacesAsTheWholeIndex) {
  const char* const kTexts[] = {
      kParcel,
      // an alias copy and a null action
      "state_machines:\n  Base: &base\n    states: {Idle: {events: [{name: tick, actions: [~, {type: passivate}]}]}}\n"
      "  Copy: *base\n",
      // a null state key and a merge key among the machines
      "state_machines:\n  A: &a\n    states:\n      ~: {}\n      S: {events: [{name: e, conditions: [~]}]}\n"
      "  B:\n    <<: *a\n    fields: {counters: [{name: n}]}\n",
      // a mapping where a list of events is expected, with listing keys nested under other keys
      "state_machines:\n  M:\n    states:\n      S:\n        events: {name: x, conditions: [{field: a}]}\n"
      "        dwell: {actions: [{type: passivate}]}\n",
      // handlers under accepted messages, with keys of every kind beside them
      "state_machines:\n  M:\n    messages_accepted:\n      - message: m\n        handlers:\n"
      "          - {name: h, conditions: [{field: f}], actions: [{type: passivate}]}\n"
      "    reference: [{name: r, entity: M}]\n    collections: [{name: c, entity: M}]\n"
      "    states: {S: {messages_accepted: [{message: n, handlers: [{}]}]}}\n",
  };
  const sourcewalk::WalkOptions whole{.Index = true, .MachinesOnly = false};
  const sourcewalk::WalkOptions listing{.Index = true, .MachinesOnly = true, .PairKeys = ListingKeyTexts()};
  for (const char* text : kTexts) {
    EXPECT_EQ(Placements(text, listing), Placements(text, whole)) << text;
  }
}

TEST(IsOnlyByRequest, SelectorsAndWeights) {
  model::Config cfg;
  model::State first{.EventSelectorKind = model::SelectorKind::kFirstValidWins};
  first.Events = {model::Event{.Name = "always"}, model::Event{.Name = "never"}};
  EXPECT_FALSE(IsOnlyByRequest(cfg, first, 0));
  EXPECT_TRUE(IsOnlyByRequest(cfg, first, 1));

  model::State weighted{.EventSelectorKind = model::SelectorKind::kProbabilisticWithStay};
  weighted.Events.resize(3);
  weighted.Probabilities.Rows = {{0.5, 0.5, 0}, {1, 0}};
  EXPECT_FALSE(IsOnlyByRequest(cfg, weighted, 0));
  EXPECT_TRUE(IsOnlyByRequest(cfg, weighted, 1));   // column 2: present, never weighted
  EXPECT_FALSE(IsOnlyByRequest(cfg, weighted, 2));  // column 3: no row has it
}

}  // namespace
}  // namespace ot::load
