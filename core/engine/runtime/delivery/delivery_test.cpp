// The message cascade: message ids and delays, payloads, the handler a delivery picks and the
// drops it records, the depth limit and the cycle guard.
#include "core/engine/runtime/delivery/delivery.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/engine/runtime/test_run.h"

namespace ot::runtime {
namespace {

using model::EntityHandle;
using testing::TestRun;

// A farmer whistles to its dog. The dog's state "Lying" handles the whistle itself (come when
// energy is at least 3, else bark when at least 1); in any other state the machine's handler
// "ignore" takes it; "Sulking" picks by weights that give the one passing handler none. Hens and
// goats keep to themselves, so each machine pair lands in a partition of its own.
std::string Barnyard(int depth) {
  // The depth goes in as the first key of the scenario, ahead of the raw text that holds
  // everything else, so a test chooses the cascade limit with this one number.
  return "message_cascade_depth: " + std::to_string(depth) + R"(
type: ostrel_scenario
name: Barnyard
state_machines:
  Farmer:
    init_state: Working
    spawn: {seed: 1}
    reference: [{name: dog, entity: Dog}]
    states:
      Working:
        events:
          - name: call
            actions: [{type: emit_message, target: dog, message: whistle, payload: {loud: 3}}]
          - name: feed
            actions: [{type: emit_message, target: dog, message: treat, payload: {size: self.ID}}]
          - name: scold
            actions:
              - {type: emit_message, target: dog, message: scolding, payload: {tone: {expr: 'floor(1 / 0)', fallback: 7}}}
              - {type: emit_message, target: dog, message: scolding, payload: {tone: {expr: 'floor(1 / 0)'}}}
        probabilities: [[1, 0, 0, 0]]
    messages_accepted:
      - message: woof
        handlers: [{name: listen, actions: []}]
  Dog:
    init_state: Lying
    spawn: {seed: 2}
    reference: [{name: owner, entity: Farmer}]
    fields:
      counters: [{name: energy, init: 5}]
    messages_accepted:
      - message: scolding
        handlers: [{name: cower, actions: []}]
      - message: whistle
        handlers:
          - name: ignore
            actions: [{type: emit_message, target: owner, message: woof}]
    states:
      Lying:
        messages_accepted:
          - message: whistle
            decision: first_valid_wins
            handlers:
              - name: come
                conditions: [{field: energy, operator: atLeast, value: 3}]
                actions: [{type: transition, state: Running}]
              - name: bark
                conditions: [{field: energy, operator: atLeast, value: 1}]
                actions: [{type: update, field: energy, operator: add, value: 1}]
      Running:
        events:
          - name: rest
            actions: [{type: transition, state: Lying}]
        probabilities: [[1, 0]]
      Sulking:
        messages_accepted:
          - message: whistle
            decision: stayless_probabilistic
            handlers:
              - name: come
                actions: [{type: transition, state: Running}]
              - name: bark
                conditions: [{field: energy, operator: atLeast, value: 100}]
                actions: [{type: update, field: energy, operator: add, value: 1}]
            probabilities: [[0, 1]]
  Hen:
    init_state: Laying
    spawn: {seed: 1}
    states: {Laying: {terminal: true}}
  Goat:
    init_state: Grazing
    spawn: {seed: 1}
    states: {Grazing: {terminal: true}}
)";
}

// Runs the scenario for one test: the constructor resolves the names the tests use to indexes and
// state pointers, opens the logs unless told not to, and begins turn 1. Both handles point at row
// 0, which the log rows show as instance 00000001.
struct Barn {
  explicit Barn(int depth = 0, Options options = {}, bool logs = true) : t(Barnyard(depth), 1, options) {
    const model::Config& c = *t.cfg;
    farmer = {c.StateMachineIndex.at("Farmer"), 0};
    dog = {c.StateMachineIndex.at("Dog"), 0};
    // A message's index is its position in MessageNames. A name that is not found leaves the -1
    // the field starts with.
    for (size_t i = 0; i < c.MessageNames.size(); ++i) {
      if (c.MessageNames[i] == "whistle") whistle = static_cast<model::MessageIdx>(i);
      if (c.MessageNames[i] == "treat") treat = static_cast<model::MessageIdx>(i);
    }
    const model::StateMachine& d = c.StateMachines[static_cast<size_t>(dog.MachineIdx)];
    energy = d.FieldIndex.at("energy");
    for (const model::State& s : d.States) states[s.Name] = &s;
    if (logs) t.OpenLogs();
    t.BeginTurn(1);
  }

  // An envelope from the farmer to the dog at `depth`, pushed straight onto the cascade.
  void Push(int64_t depth, model::MessageIdx message, EntityHandle from = {}) {
    // The ID is just the depth, so envelopes pushed at one depth share an ID. EnqueueMessage is
    // bypassed: no message_sent row is logged, and msgSeq and retained stay as they were. Tests
    // can therefore read the first row as the fate of the pushed message, and retained as the
    // replies it drew.
    auto msg = std::make_shared<const model::Message>(
        model::Message{.ID = depth, .NameIdx = message, .Sender = from.IsZero() ? farmer : from});
    t.Part().queues.Cascade().Push({.Recipient = dog, .Depth = depth, .When = 1, .Msg = std::move(msg)});
  }

  std::vector<std::string> Events() {
    return t.EventRows({"action_type", "instance_id", "message_name", "from_state", "fields"});
  }

  TestRun t;
  EntityHandle farmer, dog;
  model::MessageIdx whistle = -1, treat = -1;
  model::FieldIdx energy = -1;
  // Points into the configuration that t.cfg holds, so the pointers are good only while that
  // configuration lives.
  std::map<std::string, const model::State*> states;
};

TEST(Delivery, MessageIdsCarryThePartitionAboveTheSequence) {
  // An id is the partition number shifted left by 40 bits, plus the sequence: partition 2 with
  // sequence 1 gives 2 * 2^40 + 1. The last case takes the largest 40-bit sequence, which fills
  // the low bits and still leaves partition 1 intact above them.
  EXPECT_EQ(MessageIDOf(2, 1), 2199023255553);
  EXPECT_EQ(MessageIDOf(0, 1), 1);
  EXPECT_EQ(MessageIDOf(1, (int64_t{1} << 40) - 1), (int64_t{1} << 41) - 1);

  Barn b;
  // Farmer and dog refer to each other and share a partition, while hens and goats have one each.
  // A partition other than the first is needed below, because number 0 would leave no trace in an
  // id.
  ASSERT_EQ(b.t.run->partitions.size(), 3u);
  PartitionRuntime& third = b.t.Part(2);
  b.t.BeginTurn(1, 2);
  // The id takes its upper part from the partition passed in; which machines send and receive
  // plays no part in it.
  EnqueueMessage(*b.t.run, third, b.farmer, b.dog, b.whistle, {}, 0, 0);
  EnqueueMessage(*b.t.run, third, b.farmer, b.dog, b.whistle, {}, 0, 0);
  ASSERT_EQ(third.queues.retained.size(), 2u);
  EXPECT_EQ(third.queues.retained[0]->ID, 2199023255553);
  EXPECT_EQ(third.queues.retained[1]->ID, 2199023255554);
  // The counter starts at 0 and the first message gets sequence 1, so after two messages it equals
  // the last sequence handed out.
  EXPECT_EQ(third.queues.msgSeq, 2);
}

TEST(Delivery, DelayedMessagesWaitInTheTimeWheel) {
  Barn b;
  PartitionRuntime& p = b.t.Part();
  b.t.BeginTurn(5);
  // The last two arguments are the sender's depth and the delay in turns. Sent in turn 5 with
  // delay 3, this message is due in turn 8; the two after it, with delays 0 and -1, both go onto
  // the cascade of the current turn.
  EnqueueMessage(*b.t.run, p, b.farmer, b.dog, b.whistle, {}, 2, 3);
  EnqueueMessage(*b.t.run, p, b.farmer, b.dog, b.whistle, {}, 2, 0);
  EnqueueMessage(*b.t.run, p, b.farmer, b.dog, b.whistle, {}, 2, -1);
  EXPECT_EQ(p.queues.Cascade().Len(), 2);
  ASSERT_EQ(p.queues.FutureQueue().Len(), 1);
  EXPECT_EQ(p.queues.FutureQueue().PeekWhen(), 8);
  // The hop is counted when the message is sent, so a delayed message also carries depth 2 + 1 =
  // 3. Waiting in the wheel does not start the count afresh.
  EXPECT_EQ(p.queues.FutureQueue().Items()[0].Depth, 3);
  EXPECT_EQ(p.queues.Cascade().Pop().Depth, 3);
  // Row 0 belongs to the delayed message: sending is logged in the turn it happens, not when the
  // message arrives.
  EXPECT_EQ(b.Events()[0],
            "action_type=\"message_sent\" instance_id=\"Farmer-00000001\" message_name=\"whistle\" from_state=null "
            "fields=\"{\"depth\":3}\"");
}

TEST(Delivery, AnEntityInARetiredSegmentGetsNoMessages) {
  Barn b(0, Options{.Flushing = true});
  // Segment 0 holds row 0, the dog's row, so from here on the handle refers to an entity that is
  // gone.
  b.t.run->Store->Archetype(b.dog.MachineIdx)->RetireSegment(0);
  EnqueueMessage(*b.t.run, b.t.Part(), b.farmer, b.dog, b.whistle, {}, 0, 0);
  // The message is refused before it takes a sequence number, so ids stay consecutive for the
  // messages that are really created.
  EXPECT_EQ(b.t.Part().queues.msgSeq, 0);
  EXPECT_TRUE(b.t.Part().queues.retained.empty());
  EXPECT_TRUE(b.t.Part().queues.Cascade().Empty());
  b.Push(1, b.whistle);  // one that was on its way already
  DrainCascade(*b.t.run, b.t.Part());
  // Neither the refused message nor the one already travelling leaves a row: a retired recipient
  // is passed over silently, unlike the drops that log a reason.
  EXPECT_TRUE(b.Events().empty());
}

TEST(Delivery, TheHandlerComesFromTheStateThenTheMachine) {
  struct Case {
    std::string name;
    std::string state;
    int64_t energy;
    std::string message;
    std::string decision;  // outcome and handler in the decision row; empty: no row
    std::string event;     // the message event's action type and reason
  };
  // Energy picks the branch in "Lying": 5 passes the bound of 3, 2 fails it but passes the bound
  // of 1, and 0 fails both. In "Sulking" the handler "come" passes with weight 0, while "bark" has
  // weight 1 but needs energy 100, so no weight is left to draw from. No state or machine group of
  // the dog accepts "treat".
  const Case cases[] = {
      {"state group, first handler", "Lying", 5, "whistle", "handler_selected come", "message_delivered"},
      {"state group, second handler", "Lying", 2, "whistle", "handler_selected bark", "message_delivered"},
      {"state group, every handler fails", "Lying", 0, "whistle", "handler_dropped null",
       "message_dropped all_conditions_failed"},
      {"machine group", "Running", 0, "whistle", "handler_selected ignore", "message_delivered"},
      {"selector picks none", "Sulking", 5, "whistle", "handler_dropped null", "message_dropped selector_none"},
      {"no group", "Lying", 5, "treat", "", "message_dropped no_handler"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Barn b;
    // State and energy are written straight into the store, not reached by a transition or an
    // update action, so the message's own row is still the first one logged.
    b.t.run->Store->SetState(b.dog, b.states.at(c.state));
    b.t.View(b.dog).SetInt(b.energy, c.energy);
    b.Push(1, c.message == "treat" ? b.treat : b.whistle);
    DrainCascade(*b.t.run, b.t.Part());
    std::vector<std::string> decisions;
    for (const std::string& row : b.t.DecisionRows({"outcome", "selected_event"})) decisions.push_back(row);
    // With no group for the message there is nothing to choose between, so a decision row would be
    // wrong here. A group whose handlers all fail does log one, with a null handler.
    if (c.decision.empty()) {
      EXPECT_TRUE(decisions.empty());
    } else {
      // The expected text splits at its first space, so "handler_selected come" becomes outcome
      // and handler. A missing handler is printed as a bare null, a real one in quotes, which is
      // why the two are assembled differently below.
      const std::string outcome = c.decision.substr(0, c.decision.find(' '));
      const std::string handler = c.decision.substr(c.decision.find(' ') + 1);
      ASSERT_EQ(decisions.size(), 1u);
      EXPECT_EQ(decisions[0],
                "outcome=\"" + outcome + "\" selected_event=" + (handler == "null" ? handler : "\"" + handler + "\""));
    }
    const std::vector<std::string> events = b.t.EventRows({"action_type", "fields"});
    ASSERT_FALSE(events.empty());
    const std::string kind = c.event.substr(0, c.event.find(' '));
    EXPECT_NE(events[0].find("action_type=\"" + kind + "\""), std::string::npos) << events[0];
    // Just the drops name a reason after the space. For "message_delivered" there is no space, and
    // the kind above is the whole string.
    if (c.event.find(' ') != std::string::npos) {
      const std::string reason = c.event.substr(c.event.find(' ') + 1);
      EXPECT_NE(events[0].find("\"reason\":\"" + reason + "\""), std::string::npos) << events[0];
    }
    // The loops counter belongs to the depth limit and the cycle guard; a message dropped for want
    // of a handler must not raise it.
    EXPECT_EQ(b.t.Part().queues.loops, 0);
  }
}

TEST(Delivery, ADeliveryDoesTheSameWithLogsOnAndOff) {
  // Without logs a group that always takes its first handler skips the choice: the recipient,
  // its state and the replies it sends must come out as with the choice made and logged.
  struct Case {
    std::string name;
    std::string state;
    int64_t energy;
    std::string message;
  };
  const Case cases[] = {
      {"conditions pick the first handler", "Lying", 5, "whistle"},
      {"conditions pick the second handler", "Lying", 2, "whistle"},
      {"every handler fails", "Lying", 0, "whistle"},
      {"machine group without conditions, replying", "Running", 0, "whistle"},
      {"weights pick none", "Sulking", 5, "whistle"},
      {"no group", "Lying", 5, "treat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // What a delivery leaves behind apart from log rows. Since Push does not touch retained, sent
    // counts the replies alone.
    struct Outcome {
      std::string state;
      int64_t energy = 0;
      size_t sent = 0;
      bool operator==(const Outcome&) const = default;
    };
    auto deliver = [&](bool logs) {
      Barn b(0, {}, logs);
      const model::StateMachine& dog = b.t.cfg->StateMachines[static_cast<size_t>(b.dog.MachineIdx)];
      // The handler "ignore" replies to the reference "owner", so the dog needs one here for the
      // reply to have a recipient.
      b.t.run->Store->SetReference(b.dog, dog.ReferenceIndex.at("owner"), b.farmer);
      b.t.run->Store->SetState(b.dog, b.states.at(c.state));
      b.t.View(b.dog).SetInt(b.energy, c.energy);
      b.Push(1, c.message == "treat" ? b.treat : b.whistle);
      DrainCascade(*b.t.run, b.t.Part());
      // Read back through the live view after the drain; a recipient left without a state compares
      // as an empty name.
      const model::State* state = b.t.run->live().State(b.dog);
      return Outcome{.state = state == nullptr ? "" : state->Name,
                     .energy = b.t.run->live().Int(b.t.View(b.dog), b.energy),
                     .sent = b.t.Part().queues.retained.size()};
    };
    const Outcome logged = deliver(true);
    EXPECT_EQ(deliver(false), logged);
    // Equal outcomes alone would also hold if both runs sent nothing, so the one case that replies
    // is pinned to a count. It stays at 1 because the farmer's handler "listen" has no actions and
    // the exchange ends there.
    if (c.state == "Running") {
      EXPECT_EQ(logged.sent, 1u);  // the woof to the farmer
    }
  }
}

TEST(Delivery, AHandlerChoiceIsLoggedWithItsConditions) {
  Barn b;
  b.t.View(b.dog).SetInt(b.energy, 2);
  b.Push(1, b.whistle);
  DrainCascade(*b.t.run, b.t.Part());
  // Energy 2 fails "come" (at least 3) and passes "bark" (at least 1), hence the mask [false,
  // true] and the failed field on the first entry. The choice goes by order and not by weights, so
  // the probability, roll and column fields are null.
  EXPECT_EQ(b.t.DecisionRows(),
            std::vector<std::string>{
                "instance_id=\"Dog-00000001\" state=\"Lying\" age=null age_key=null original_probability_row=null "
                "condition_mask=[false, true] condition_results=[{event_name: \"come\", passed: false, failed_field: "
                "\"energy\"}, {event_name: \"bark\", passed: true, failed_field: null}] probability_row=null "
                "rng_roll=null selected_column=null selected_event=\"bark\" conditions_passed=true "
                "fallback_to_stay=null outcome=\"handler_selected\" message_name=\"whistle\" "
                "selector_kind=\"first_valid_wins\""});
  const std::vector<std::string> events = b.Events();
  // Row 0 is the delivery and row 1 the choice. The bound is a minimum because the chosen
  // handler's own actions may log more rows after these.
  ASSERT_GE(events.size(), 2u);
  // handler_idx counts from 0, so "bark", the second of two handlers, is 1.
  EXPECT_EQ(events[1],
            "action_type=\"handler_selected\" instance_id=\"Dog-00000001\" message_name=\"whistle\" "
            "from_state=\"Lying\" fields=\"{\"handler\":\"bark\",\"handler_idx\":1,\"num_handlers\":2,"
            "\"selector_kind\":\"first_valid_wins\"}\"");
}

TEST(Delivery, AHandlerThatTransitionsRearmsTheRecipient) {
  // "come" (energy 5) transitions, "bark" (energy 2) does not. Under the event clock a
  // recipient whose state has no dwell ends unarmed and wakes next turn.
  for (const auto& [energy, wake] : std::vector<std::pair<int64_t, int64_t>>{{5, 2}, {2, -1}}) {
    SCOPED_TRACE(energy);
    Barn b;
    b.t.run->eventClock = true;
    // Starting unarmed makes any other value after the drain the work of the delivery itself: turn
    // 1 plus 1 gives 2 after the transition, while an update of energy leaves -1.
    b.t.View(b.dog).SetNextWake(-1);
    b.t.View(b.dog).SetInt(b.energy, energy);
    b.Push(1, b.whistle);
    ::testing::internal::CaptureStderr();
    // Whatever the drain prints to stderr is captured and discarded, so the test does not check
    // it.
    DrainCascade(*b.t.run, b.t.Part());
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(b.t.run->live().NextWake(b.t.View(b.dog)), wake);
  }
}

TEST(Delivery, TheHandlersActionsAreLoggedUnderTheMessage) {
  Barn b;
  b.Push(1, b.whistle);
  DrainCascade(*b.t.run, b.t.Part());
  const std::vector<std::string> events =
      b.t.EventRows({"action_type", "event_name", "message_name", "from_state", "to_state"});
  // Delivery, handler choice, then the handler's transition, in that order.
  ASSERT_EQ(events.size(), 3u);
  // The transition was caused by a message and not by an event of the state, so event_name is null
  // and message_name carries the cause.
  EXPECT_EQ(events[2],
            "action_type=\"transition\" event_name=null message_name=\"whistle\" from_state=\"Lying\" "
            "to_state=\"Running\"");
}

TEST(Delivery, AMessageToAnEntityWithoutStateIsDropped) {
  Barn b;
  b.t.run->Store->SetState(b.dog, nullptr);
  b.Push(1, b.whistle);
  DrainCascade(*b.t.run, b.t.Part());
  const std::vector<std::string> events = b.t.EventRows({"action_type", "fields"});
  // The missing state ends the delivery at once: the drop is the sole row, with no handler choice
  // before or after it.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].find("nil_target_state"), std::string::npos) << events[0];
}

TEST(Delivery, TheDepthLimitDropsTheHopBeyondIt) {
  // A configured depth of 0 means 10.
  for (const auto& [configured, limit] : std::vector<std::pair<int, int64_t>>{{0, 10}, {3, 3}}) {
    SCOPED_TRACE(configured);
    Barn b(configured);
    // One envelope for each depth up to one past the limit. With a limit of 3, depths 1 to 3 are
    // delivered and depth 4 is dropped. The first whistle moves the dog to "Running", and the
    // machine's handler takes the later ones, so a changed state does not stop the deliveries.
    for (int64_t depth = 1; depth <= limit + 1; ++depth) b.Push(depth, b.whistle);
    DrainCascade(*b.t.run, b.t.Part());
    EXPECT_EQ(b.t.Part().queues.loops, 1);
    int64_t delivered = 0;
    std::vector<std::string> drops;
    for (const std::string& row : b.t.EventRows({"action_type", "fields"})) {
      if (row.find("message_delivered") != std::string::npos) ++delivered;
      // Matches the action types of both guards, so an unexpected cascade_loop row would also land
      // in drops and fail the comparison below.
      if (row.find("cascade") != std::string::npos) drops.push_back(row);
    }
    EXPECT_EQ(delivered, limit);
    const std::string depth = std::to_string(limit + 1);
    EXPECT_EQ(drops, std::vector<std::string>{"action_type=\"cascade_depth_exceeded\" fields=\"{\"depth\":" + depth +
                                              ",\"limit\":" + std::to_string(limit) +
                                              ",\"message\":\"whistle\",\"recipient_machine\":1,"
                                              "\"recipient_row\":0}\""});
  }
}

TEST(Delivery, TheCycleGuardDropsRepeatsBeyondTheLimitWithinOneDrain) {
  // The configured depth also serves as the number of repeats the guard lets through. All
  // envelopes here have depth 1, well within that limit, so repetition alone can drop them.
  Barn b(3);
  for (int i = 0; i < 5; ++i) b.Push(1, b.whistle);
  b.Push(1, b.whistle, b.dog);  // another sender: another signature
  DrainCascade(*b.t.run, b.t.Part());
  // Of the five equal whistles three pass and two are dropped. The sixth has the dog as its sender
  // and is counted separately, so it passes.
  EXPECT_EQ(b.t.Part().queues.loops, 2);
  // The count starts again with the next drain.
  for (int i = 0; i < 3; ++i) b.Push(1, b.whistle);
  DrainCascade(*b.t.run, b.t.Part());
  // The counter itself is not reset between drains: it still shows the two drops of the first, and
  // the three new whistles add none.
  EXPECT_EQ(b.t.Part().queues.loops, 2);

  int64_t delivered = 0;
  std::vector<std::string> drops;
  for (const std::string& row : b.t.EventRows({"action_type", "fields"})) {
    if (row.find("message_delivered") != std::string::npos) ++delivered;
    if (row.find("cascade") != std::string::npos) drops.push_back(row);
  }
  EXPECT_EQ(delivered, 3 + 1 + 3);
  // Both drops report 3 envelopes processed, so a dropped envelope does not raise that number.
  const std::string loop =
      "action_type=\"cascade_loop\" fields=\"{\"depth\":1,\"envelopes_processed\":3,\"message\":"
      "\"whistle\",\"recipient_machine\":1,\"recipient_row\":0}\"";
  EXPECT_EQ(drops, (std::vector<std::string>{loop, loop}));
}

// The envelope that empties the cascade skips the guard only while nothing can have passed the
// limit: one repeat past the limit is dropped even when it is the drain's last.
TEST(Delivery, TheCycleGuardCountsTheLastEnvelopeOfADrainPastTheLimit) {
  // Three repeats reach the limit without passing it, so none is dropped. With four, the last
  // envelope of the drain is the first one too many; with six, three are dropped.
  for (const int64_t repeats : {3, 4, 6}) {
    SCOPED_TRACE(repeats);
    Barn b(3);
    for (int64_t i = 0; i < repeats; ++i) b.Push(1, b.whistle);
    DrainCascade(*b.t.run, b.t.Part());
    EXPECT_EQ(b.t.Part().queues.loops, repeats - 3);
  }
}

TEST(Delivery, PayloadsAreStaticOrBuiltCellByCell) {
  Barn b;
  const model::StateMachine& farmer = b.t.cfg->StateMachines[static_cast<size_t>(b.farmer.MachineIdx)];
  // Actions are picked by position, so the order of the events in the scenario matters: call,
  // feed, scold.
  const model::Event& call = farmer.States[0].Events[0];
  const model::Event& feed = farmer.States[0].Events[1];
  const eval::Context ctx{.R = b.t.run->frames().Reader({}), .Space = b.t.Part().space};
  eval::Faults faults;

  // The payload is built directly, without sending anything. "loud" is a constant, so its cell
  // comes out as the integer 3 whichever farmer sends it.
  auto [whistle, ok] = BuildMessagePayload(*b.t.cfg, ctx, b.t.View(b.farmer), farmer, call.Actions[0], faults);
  EXPECT_EQ(ok, calc::Outcome::kOK);
  ASSERT_EQ(whistle.size(), 1u);
  EXPECT_EQ(whistle[0].Kind, model::ValueTypeEnum::kInt);
  EXPECT_EQ(whistle[0].I, 3);

  auto [treat, built] = BuildMessagePayload(*b.t.cfg, ctx, b.t.View(b.farmer), farmer, feed.Actions[0], faults);
  EXPECT_EQ(built, calc::Outcome::kOK);
  ASSERT_EQ(treat.size(), 1u);
  EXPECT_EQ(treat[0].Kind, model::ValueTypeEnum::kInt);
  EXPECT_EQ(treat[0].I, 1);  // the farmer's ID
  // Checked before the "scold" payloads below, which pass the same collector to an expression that
  // fails.
  EXPECT_TRUE(faults.Counts().empty());

  // An expression that has no value falls back when it has a fallback, and otherwise leaves the
  // message without payload.
  const model::Event& scold = farmer.States[0].Events[2];
  // The division by zero gives no value, the fallback 7 takes its place, and the outcome still
  // counts as success.
  auto [fellBack, kept] = BuildMessagePayload(*b.t.cfg, ctx, b.t.View(b.farmer), farmer, scold.Actions[0], faults);
  EXPECT_EQ(kept, calc::Outcome::kOK);
  ASSERT_EQ(fellBack.size(), 1u);
  EXPECT_EQ(fellBack[0].I, 7);
  // The same expression without a fallback fails the whole payload: the result is empty, and the
  // caller has to look at the outcome to tell this from a message that has no payload fields.
  auto [none, failed] = BuildMessagePayload(*b.t.cfg, ctx, b.t.View(b.farmer), farmer, scold.Actions[1], faults);
  EXPECT_NE(failed, calc::Outcome::kOK);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace ot::runtime
