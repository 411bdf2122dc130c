/*
 * Checks how entity names written in a scenario become machine indices. The first tests cover the
 * helpers that respell a name, TitleCase and ResolveNameByCasing; the rest cover LinkReferences,
 * which fills in reference slots, collections and initial states. The pass is run directly on
 * converted machines where its own error is of interest, and through testing::Compile where the
 * resulting issues and the final config matter. A position that cannot be resolved is expected to
 * hold -1.
 */
#include "core/engine/compile/load/reference.h"

#include <gtest/gtest.h>

#include "core/engine/compile/load/compile_test_util.h"
#include "core/engine/compile/load/link_test_util.h"

namespace ot::load {
namespace {

using testing::ConvertMachines;
using testing::Finding;
using testing::FindingsOf;

TEST(TitleCase, CapitalisesTheFirstCharacterOfEveryWord) {
  // Some literals are split after a hex escape because the escape takes in every hex digit that
  // follows: without the break, the "a" of "ango" or the last "e" of the sharp s case would become
  // part of the byte.
  const std::pair<std::string, std::string> cases[] = {
      {"delivery truck", "Delivery Truck"},
      {"eMail", "EMail"},
      {"  two   words ", "Two Words"},     // runs of white space become one space
      {"tab\tand\nline", "Tab And Line"},  // any white space separates words
      {"", ""},
      {"   ", ""},
      {"\xC3\xA9"
       "lan vital",
       "\xC3\x89"
       "lan Vital"},                                  // é -> É
      {"\xC3\xB8re\xC2\xA0sund", "\xC3\x98re Sund"},  // a no-break space separates too
      {"\xC7\x86"
       "ango",
       "\xC7\x84"
       "ango"},  // the upper case form, not the title case one
      {"stra\xC3\x9F"
       "e",
       "Stra\xC3\x9F"
       "e"},  // only the first character changes
      {"\xCE\xB4\xCE\xAD\xCE\xBB\xCF\x84\xCE\xB1", "\xCE\x94\xCE\xAD\xCE\xBB\xCF\x84\xCE\xB1"},  // Greek
      {"9lives", "9lives"},
  };
  // PrintToString quotes and escapes the input, so tabs, line ends and blanks can be told apart in
  // a failure message.
  for (const auto& [in, want] : cases) EXPECT_EQ(TitleCase(in), want) << ::testing::PrintToString(in);
}

TEST(ResolveNameByCasing, TriesFourSpellingsInOrder) {
  std::vector<std::string> tried;
  // The lookup refuses every name, which forces all the spellings to be tried and shows that a
  // name without a match gives an empty string.
  EXPECT_EQ(ResolveNameByCasing("delivery_truck",
                                [&](std::string_view name) {
                                  // Copies the text, so the recorded spellings do not depend on
                                  // the view staying valid after the call.
                                  tried.emplace_back(name);
                                  return false;
                                }),
            "");
  // In order: the name as written, its first letter raised, its words titled with the underscore
  // as a space, and the same without spaces.
  EXPECT_EQ(tried, (std::vector<std::string>{"delivery_truck", "Delivery_truck", "Delivery Truck", "DeliveryTruck"}));

  struct Case {
    std::string ref;
    std::vector<std::string> known;
    std::string want;
  };
  // Where two spellings are known, the earlier one in the order of trying wins, whatever their
  // order in `known`: for "line_item", "Line_item" is the second spelling and beats "LineItem",
  // the fourth. "CUSTOMER" is not found because the search tries fixed spellings and does not
  // ignore case.
  const Case cases[] = {
      {"customer", {"customer", "Customer"}, "customer"},
      {"customer", {"Customer"}, "Customer"},
      {"line_item", {"LineItem", "Line_item"}, "Line_item"},
      {"line_item", {"LineItem", "Line Item"}, "Line Item"},
      {"delivery_truck", {"DeliveryTruck"}, "DeliveryTruck"},
      {"\xC3\xA9"
       "tat_civil",
       {"\xC3\x89"
        "tatCivil"},
       "\xC3\x89"
       "tatCivil"},
      {"customer", {"CUSTOMER"}, ""},
  };
  for (const Case& c : cases) {
    const auto known = [&](std::string_view name) {
      return std::find(c.known.begin(), c.known.end(), name) != c.known.end();
    };
    EXPECT_EQ(ResolveNameByCasing(c.ref, known), c.want) << c.ref;
  }
}

// A scenario without faults. It mixes both ways to write a slot: a bare name such as depot, which
// also serves as the entity name, and a name with an explicit entity. DeliveryTruck starts in
// Driving, the second state it lists, so taking the first listed state would not pass for
// resolving the name.
constexpr const char* kDelivery = R"(type: ostrel_scenario
state_machines:
  Depot:
    init_state: Open
    spawn: {seed: 1}
    collections: [{name: trucks, entity: DeliveryTruck}, {name: parcels, entity: Parcel}]
    states: {Open: {}, Closed: {}}
  DeliveryTruck:
    init_state: Driving
    spawn: {seed: 2}
    reference: [depot, {name: home, entity: Depot}]
    states: {Parked: {}, Driving: {}}
  Parcel:
    init_state: Waiting
    spawn: {seed: 3}
    reference: [delivery_truck, {name: origin, entity: Depot}]
    states: {Waiting: {}, Delivered: {}}
)";

TEST(LinkReferences, AMultiMachineScenarioResolvesEverySlotCollectionAndInitialState) {
  LoadResult r = testing::Compile(kDelivery);
  ASSERT_NE(r.Config, nullptr);
  EXPECT_TRUE(FindingsOf(r).empty()) << issue::Join(r.Issues);
  const model::Config& cfg = *r.Config;
  // Indices are looked up by name, so the expectations hold whatever order the machines are stored
  // in.
  const model::MachineIdx depot = cfg.StateMachineIndex.at("Depot");
  const model::MachineIdx truck = cfg.StateMachineIndex.at("DeliveryTruck");
  const model::MachineIdx parcel = cfg.StateMachineIndex.at("Parcel");

  const model::StateMachine& d = cfg.StateMachines[static_cast<size_t>(depot)];
  // The size is asserted first because operator[] does no range check.
  ASSERT_EQ(d.CollectionSlots.size(), 2u);
  // The list holds exactly one index, that of the collection's child machine.
  EXPECT_EQ(d.CollectionSlots[0].AllowedEntityIdxs, std::vector<int64_t>{truck});
  EXPECT_EQ(d.CollectionSlots[1].AllowedEntityIdxs, std::vector<int64_t>{parcel});
  EXPECT_EQ(d.InitState, d.StateIndex.at("Open"));

  const model::StateMachine& t = cfg.StateMachines[static_cast<size_t>(truck)];
  ASSERT_EQ(t.ReferenceSlots.size(), 2u);
  EXPECT_EQ(t.ReferenceSlots[0].EntityIdx, depot);  // "depot" through its titled spelling
  EXPECT_EQ(t.ReferenceSlots[1].EntityIdx, depot);
  EXPECT_EQ(t.InitState, t.StateIndex.at("Driving"));

  const model::StateMachine& p = cfg.StateMachines[static_cast<size_t>(parcel)];
  EXPECT_EQ(p.ReferenceSlots[0].EntityIdx, truck);  // "delivery_truck" through its pascal spelling
  EXPECT_EQ(p.ReferenceSlots[1].EntityIdx, depot);
  EXPECT_EQ(p.InitState, p.StateIndex.at("Waiting"));
}

// Every kind of finding of the pass in one scenario: slots (explicit entities are exact),
// collections (always exact), a second collection over a claimed child, initial states.
constexpr const char* kBroken = R"(
Alpha:
  init_state: Nowhere
  reference: [customer, {name: boss, entity: beta}, {name: pal, entity: Beta}, ghost]
  collections:
    - {name: kids, entity: Beta}
    - {name: more_kids, entity: Beta}
    - {name: nameless}
    - {name: lower, entity: beta}
  states: {Idle: {}}
Beta:
  init_state: ""
  states: {Idle: {}}
Customer:
  init_state: Idle
  states: {Idle: {}}
)";

// Alpha's findings come as slots, then collections, then its initial state, each group in the
// order written; Beta follows with its missing initial state. The clash G0734 therefore stands
// before the two G0708, as more_kids is listed before nameless and lower.
TEST(LinkReferences, ReportsEveryFindingInOneLinkErrorInAFixedOrder) {
  auto m = ConvertMachines(kBroken);
  ASSERT_NE(m, nullptr);
  // Runs this pass alone on the converted machines: it reads the authored form in `raw` and writes
  // the indices into `cfg`, which is inspected below even though the status is an error.
  const Status status = LinkReferences(m->raw, m->cfg);
  ASSERT_FALSE(status.ok());
  const std::vector<std::string> want = {
      "G0706 machine \"Alpha\" | reference \"boss\" on machine \"Alpha\": entity type \"beta\" not found",
      "G0706 machine \"Alpha\" | reference \"ghost\" on machine \"Alpha\": cannot resolve entity type",
      "G0734 machine \"Alpha\" | collections \"kids\" and \"more_kids\" on machine \"Alpha\" both target child type "
      "\"Beta\"; a child type may map to at most one collection slot per parent",
      "G0708 machine \"Alpha\" | collection \"nameless\" on machine \"Alpha\": missing entity type",
      "G0708 machine \"Alpha\" | collection \"lower\" on machine \"Alpha\": entity type \"beta\" not found",
      "G0707 machine \"Alpha\" | init_state \"Nowhere\" not found in states of machine \"Alpha\"",
      "G0707 machine \"Beta\" | init_state \"\" not found in states of machine \"Beta\"",
  };
  // The cause of the link error is the join of the findings, each a violation of its own.
  ASSERT_EQ(status.error().causes().size(), 1u);
  // Each line is made of the code, the place, " | " and the message.
  EXPECT_EQ(testing::LinkLines(status.error().causes()[0]), want);
  std::string text = "linkReferences found 7 error(s):";
  // Skips past the separator, since the error's own text holds the bare messages, each indented on
  // a line of its own under the count of 2 slot, 3 collection and 2 initial state findings.
  for (const std::string& line : want) text += "\n  " + line.substr(line.find(" | ") + 3);
  EXPECT_EQ(status.error().message(), text);

  // The slot path carries a reference segment under the machine's display.
  const issue::Violation* first = As<issue::Violation>(status.error());
  ASSERT_NE(first, nullptr);
  // The first violation found through the link error is the first finding, that of slot boss.
  EXPECT_EQ(first->Path.Key(), "sm=Alpha|reference=boss");

  // What resolves is resolved; the rest stays -1, and the later collection over a claimed
  // child is resolved all the same.
  const model::StateMachine& alpha = m->cfg.StateMachines[static_cast<size_t>(m->cfg.StateMachineIndex.at("Alpha"))];
  const model::MachineIdx beta = m->cfg.StateMachineIndex.at("Beta");
  const model::MachineIdx customer = m->cfg.StateMachineIndex.at("Customer");
  std::vector<int64_t> slots;
  for (const model::ReferenceSlot& slot : alpha.ReferenceSlots) slots.push_back(slot.EntityIdx);
  // customer resolves through its raised first letter. boss names "beta" explicitly, so no other
  // spelling is tried and it stays -1, while pal with "Beta" resolves; ghost matches nothing.
  EXPECT_EQ(slots, (std::vector<int64_t>{customer, -1, beta, -1}));
  std::vector<int64_t> children;
  for (const model::CollectionSlot& slot : alpha.CollectionSlots) children.push_back(slot.AllowedEntityIdxs.at(0));
  // at(0) works for the unresolved collections too: they hold a single -1 and not an empty list.
  EXPECT_EQ(children, (std::vector<int64_t>{beta, beta, -1, -1}));
  EXPECT_EQ(alpha.InitState, -1);
}

TEST(LinkReferences, EachFindingIsAnIssueOfItsOwnBehindThePassContext) {
  // With one finding and with two, every issue reads the same way: the pass's context and the
  // finding, never the link error's count.
  const std::string one = R"(type: ostrel_scenario
state_machines:
  Shop:
    init_state: Open
    reference: [ghost]
    states: {Open: {}}
)";
  EXPECT_EQ(FindingsOf(testing::Compile(one)),
            (std::vector<Finding>{{"G0706", "machine \"Shop\"",
                                   "linking references: reference \"ghost\" on machine \"Shop\": cannot resolve entity "
                                   "type"}}));
  // The added lines are indented by two spaces, which makes Till a second machine beside Shop. It
  // gives no init_state, so the name reported is empty.
  const std::string two = one + "  Till:\n    states: {Open: {}}\n";
  EXPECT_EQ(
      FindingsOf(testing::Compile(two)),
      (std::vector<Finding>{
          {"G0706", "machine \"Shop\"",
           "linking references: reference \"ghost\" on machine \"Shop\": cannot resolve entity type"},
          {"G0707", "machine \"Till\"", "linking references: init_state \"\" not found in states of machine \"Till\""},
      }));
}

TEST(LinkReferences, UnresolvedReferencesStayUnsetThroughTheWholeCompile) {
  // Seeded machines whose slots, collections and initial state do not resolve: the compile
  // reports them, goes on to its end and leaves every unresolved position at -1.
  LoadResult r = testing::Compile(R"(type: ostrel_scenario
state_machines:
  Depot:
    init_state: Nowhere
    spawn: {seed: 2}
    reference: [ghost, {name: boss, entity: truck}]
    collections: [{name: trucks, entity: Truck}, {name: again, entity: Truck}, {name: lost, entity: Ghost}]
    states: {Open: {}}
  Truck:
    spawn: {seed: 1}
    reference: [depot]
    states: {Parked: {}}
)");
  // Findings of this pass do not cost the caller the config, so the unresolved positions can be
  // read from it.
  ASSERT_NE(r.Config, nullptr);
  EXPECT_FALSE(r.Holes);
  std::vector<std::string> codes;
  for (const Finding& f : FindingsOf(r)) codes.push_back(std::get<0>(f));
  // Depot gives the first five: ghost, boss (the explicit "truck" is not "Truck"), the second
  // collection over Truck, the unknown Ghost and the state Nowhere. The last is Truck, which names
  // no initial state.
  EXPECT_EQ(codes, (std::vector<std::string>{"G0706", "G0706", "G0734", "G0708", "G0707", "G0707"}))
      << issue::Join(r.Issues);
  const model::StateMachine& depot = *r.Config->GetStateMachine("Depot");
  EXPECT_EQ(depot.ReferenceSlots[0].EntityIdx, -1);
  EXPECT_EQ(depot.ReferenceSlots[1].EntityIdx, -1);
  // The third collection, lost, keeps one entry of -1, so code that uses these lists has to check
  // the index before using it on StateMachines.
  EXPECT_EQ(depot.CollectionSlots[2].AllowedEntityIdxs, std::vector<int64_t>{-1});
  EXPECT_EQ(depot.InitState, -1);
  const model::StateMachine& truck = *r.Config->GetStateMachine("Truck");
  // A slot is resolved on its own merits: Truck's depot links although both Truck and Depot have
  // findings.
  EXPECT_EQ(truck.ReferenceSlots[0].EntityIdx, r.Config->StateMachineIndex.at("Depot"));
}

}  // namespace
}  // namespace ot::load
