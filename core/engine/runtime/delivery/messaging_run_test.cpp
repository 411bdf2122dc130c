// Whole runs of a scenario whose entities talk: customers order from a shop, the shop answers
// each order with a receipt, and the customers count their receipts. The run's event and
// decision logs are summed per turn and compared with a golden file; the pairing of sends and
// deliveries is checked row by row.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/golden.h"
#include "core/engine/runtime/experiment.h"
#include "core/engine/runtime/test_run.h"

namespace ot::runtime {
namespace {

using testing::CompileScenario;
using testing::Population;
using testing::SeededRun;
using testing::ShowColumns;

// Customers find the shop on their first turn, then order now and then; an order takes three
// turns to reach the shop, and the shop's receipt comes back within the turn it was served.
constexpr const char* kCornerShop = R"(type: ostrel_scenario
name: Corner shop
state_machines:
  Shop:
    init_state: Open
    spawn: {seed: 1}
    fields:
      counters: [{name: served, init: 0}]
    states:
      Open:
        events:
          - name: sweep
            actions: [{type: update, field: served, operator: add, value: 0}]
        probabilities: [[1, 0]]
    messages_accepted:
      - message: order
        handlers:
          - name: serve
            actions:
              - {type: update, field: served, operator: add, value: 1}
              - {type: emit_message, target: sender, message: receipt, payload: {qty: {expr: payload.qty}}}
  Customer:
    init_state: Arriving
    spawn: {seed: 6}
    reference: [{name: shop, entity: Shop}]
    fields:
      counters: [{name: receipts, init: 0}, {name: bought, init: 0}]
    states:
      Arriving:
        events:
          - name: enter
            actions:
              - {type: set_reference, reference: shop, entity: Shop}
              - {type: transition, state: Browsing}
        probabilities: [[0, 1]]
      Browsing:
        events:
          - name: buy
            actions: [{type: emit_message, target: shop, message: order, delay: 3, payload: {qty: 2}}]
        probabilities: [[0.6, 0.4]]
    messages_accepted:
      - message: receipt
        handlers:
          - name: thank
            actions:
              - {type: update, field: receipts, operator: add, value: 1}
              - {type: update, field: bought, operator: add, value_from_payload: qty}
)";

constexpr int64_t kTurns = 10;
constexpr uint64_t kSeed = 7;

struct MessagingRun {
  std::shared_ptr<telemetry::MemorySink> sink = std::make_shared<telemetry::MemorySink>();
  std::unique_ptr<Experiment> run;
  std::vector<std::string> events;     // turn, kind, names and parties of every event-log row
  std::vector<std::string> decisions;  // turn, machine and outcome of every decision row

  MessagingRun() {
    const auto cfg = CompileScenario(kCornerShop);
    if (cfg == nullptr) return;
    run = SeededRun(cfg, kSeed, 1, sink);
    const auto r = run->Run(ot::Context::Background(), kTurns, std::nullopt);
    EXPECT_TRUE(r.ok()) << r.error().message();
    events = ShowColumns(sink->Batches(telemetry::EventLog{}),
                         {"turn", "action_type", "event_name", "message_name", "entity_type", "instance_id",
                          "target_instance_id", "fields"});
    decisions = ShowColumns(sink->Batches(telemetry::DecisionLog{}), {"turn", "entity_type", "outcome"});
  }
};

// The value of `name` in a row rendered by ShowColumns ("name=value ...").
std::string Column(const std::string& row, const std::string& name) {
  const std::string key = name + "=";
  size_t at = row.starts_with(key) ? 0 : row.find(" " + key);
  if (at == std::string::npos) return "";
  at += at == 0 ? key.size() : key.size() + 1;
  return row.substr(at, row.find(' ', at) - at);
}

// The message a message_delivered or message_dropped row names in its fields, or "".
std::string FieldsMessage(const std::string& row) {
  const std::string key = "\"message\":\"";
  const std::string fields = Column(row, "fields");
  const size_t at = fields.find(key);
  if (at == std::string::npos) return "";
  const size_t from = at + key.size();
  return fields.substr(from, fields.find('"', from) - from);
}

// Rows counted per turn by kind: one line per turn, kinds in name order. A kind joins the
// row's non-null `keys` (quotes dropped) and, for delivery rows, the message of their fields.
std::string CountsPerTurn(const std::vector<std::string>& rows, const std::vector<std::string>& keys) {
  std::map<int64_t, std::map<std::string, int64_t>> counts;
  for (const std::string& row : rows) {
    std::string kind;
    for (const std::string& k : keys) {
      std::string v = Column(row, k);
      if (v == "null") continue;
      std::erase(v, '"');
      kind += (kind.empty() ? "" : "/") + v;
    }
    if (const std::string message = FieldsMessage(row); !message.empty()) kind += "/" + message;
    ++counts[std::stoll(Column(row, "turn"))][kind];
  }
  std::string out;
  for (const auto& [turn, kinds] : counts) {
    out += "turn " + std::to_string(turn) + ":";
    for (const auto& [kind, n] : kinds) out += " " + kind + "=" + std::to_string(n);
    out += "\n";
  }
  return out;
}

TEST(MessagingRun, EventCountsPerTurnAreGolden) {
  MessagingRun m;
  ASSERT_NE(m.run, nullptr);
  const std::string got = "# event log: action_type/event or message\n" +
                          CountsPerTurn(m.events, {"action_type", "event_name", "message_name"}) +
                          "# decision log: machine/outcome\n" + CountsPerTurn(m.decisions, {"entity_type", "outcome"});
  ot::testing::ExpectGolden(std::string(OT_TESTDATA_DIR) + "/corner_shop_counts.golden", got);
}

TEST(MessagingRun, EveryOrderArrivesThreeTurnsLaterAndIsAnsweredOnce) {
  MessagingRun m;
  ASSERT_NE(m.run, nullptr);
  // (customer, turn) of every order due, of every order delivered, of every receipt sent and
  // of every receipt delivered.
  std::multiset<std::pair<std::string, int64_t>> due, arrived, answered, received;
  int64_t ordersAtFive = 0;
  for (const std::string& row : m.events) {
    const std::string type = Column(row, "action_type");
    const std::string message = Column(row, "message_name");
    const int64_t turn = std::stoll(Column(row, "turn"));
    const std::string customer =
        Column(row, Column(row, "entity_type") == "\"Customer\"" ? "instance_id" : "target_instance_id");
    if (type == "\"message_sent\"" && message == "\"order\"") {
      ordersAtFive += turn == 5 ? 1 : 0;
      if (turn + 3 <= kTurns) due.insert({customer, turn + 3});
    }
    const std::string delivered = type == "\"message_delivered\"" ? FieldsMessage(row) : "";
    if (delivered == "order") arrived.insert({customer, turn});
    if (type == "\"message_sent\"" && message == "\"receipt\"") answered.insert({customer, turn});
    if (delivered == "receipt") received.insert({customer, turn});
    EXPECT_NE(type, "\"message_dropped\"") << row;
  }
  ASSERT_GT(ordersAtFive, 0) << "the seed must place an order at turn 5";
  ASSERT_FALSE(due.empty());
  EXPECT_EQ(arrived, due);   // a message delayed 3 at turn t arrives at t + 3, once
  EXPECT_EQ(answered, due);  // the shop answers each order it serves once, in the same turn
  EXPECT_EQ(received, due);  // and the receipt reaches the customer within that turn
  // The handlers' updates: the shop counts what it served, each customer its receipts, and
  // the quantity went there in the order and came back in the receipt.
  int64_t receipts = 0;
  std::istringstream population(Population(*m.run));
  for (std::string line; std::getline(population, line);) {
    if (line.starts_with("Shop#")) {
      EXPECT_EQ(Column(line, "served"), std::to_string(due.size())) << line;
    }
    if (!line.starts_with("Customer#")) continue;
    receipts += std::stoll(Column(line, "receipts"));
    EXPECT_EQ(std::stoll(Column(line, "bought")), 2 * std::stoll(Column(line, "receipts"))) << line;
  }
  EXPECT_EQ(receipts, static_cast<int64_t>(due.size()));
}

// The run keeps every message it created, sent or not yet delivered, in creation order (ids
// rise with the partition's sequence), and a second run call adds to the same list.
TEST(MessagingRun, RetainedMessagesAreEverySentMessageInCreationOrder) {
  MessagingRun m;
  ASSERT_NE(m.run, nullptr);
  const auto sent = static_cast<size_t>(std::count_if(m.events.begin(), m.events.end(), [](const std::string& row) {
    return Column(row, "action_type") == "\"message_sent\"";
  }));
  ASSERT_GT(sent, 0u);
  const std::vector<std::shared_ptr<const model::Message>> first = m.run->RetainedMessages();
  ASSERT_EQ(first.size(), sent);
  for (size_t i = 1; i < first.size(); ++i) EXPECT_LT(first[i - 1]->ID, first[i]->ID) << i;

  ASSERT_TRUE(m.run->Run(ot::Context::Background(), kTurns, std::nullopt).ok());
  const std::vector<std::shared_ptr<const model::Message>> both = m.run->RetainedMessages();
  ASSERT_GT(both.size(), first.size());
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(both[i], first[i]) << i;
}

// Hosts make a peer every turn while the peers made before ping them and count the answers:
// the machine whose references the turn loop reads ahead of each step gains rows during the
// turn, so its columns move under the loop. Every ping is answered once whatever moved.
constexpr const char* kGrowingPeers = R"(type: ostrel_scenario
name: Growing peers
state_machines:
  Host:
    init_state: Serve
    spawn: {seed: 50}
    fields:
      counters: [{name: pings, init: 0}]
    states:
      Serve:
        decision: first_wins
        events:
          - name: make_peer
            actions: [{type: new_entity, entity: Peer, references: {owner: self}}]
        messages_accepted:
          - message: ping
            handlers:
              - name: reply
                actions:
                  - {type: update, field: pings, operator: add, value: 1}
                  - {type: emit_message, target: sender, message: pong}
  Peer:
    init_state: Talk
    reference: [{name: owner, entity: Host}]
    fields:
      counters: [{name: pongs, init: 0}]
    states:
      Talk:
        decision: first_wins
        events:
          - name: ping
            actions: [{type: emit_message, target: owner, message: ping}]
        messages_accepted:
          - message: pong
            handlers: [{name: count, actions: [{type: update, field: pongs, operator: add, value: 1}]}]
)";

TEST(MessagingRun, PingsOfAMachineGrowingWithinTheTurnAreEachAnsweredOnce) {
  const auto cfg = CompileScenario(kGrowingPeers);
  ASSERT_NE(cfg, nullptr);
  const std::unique_ptr<Experiment> run = SeededRun(cfg, kSeed, 1, nullptr);
  constexpr int64_t turns = 6;
  ASSERT_TRUE(run->Run(ot::Context::Background(), turns, std::nullopt).ok());
  // The 50 peers made at turn t ping from turn t + 1 on: 50 * (0 + 1 + ... + turns - 1) pings.
  constexpr int64_t pings = 50 * turns * (turns - 1) / 2;
  std::map<std::string, int64_t> sums;
  std::istringstream population(Population(*run));
  for (std::string line; std::getline(population, line);) {
    const std::string machine = line.substr(0, line.find('#'));
    sums[machine + " entities"] += 1;
    sums[machine + " answers"] += std::stoll(Column(line, machine == "Host" ? "pings" : "pongs"));
  }
  const std::map<std::string, int64_t> want{
      {"Host entities", 50}, {"Host answers", pings}, {"Peer entities", 50 * turns}, {"Peer answers", pings}};
  EXPECT_EQ(sums, want);
}

// How the sides of a volley answer a hit besides counting it and returning it.
enum class Answer {
  kReturn,  // nothing else
  kThanks,  // the host also thanks the peer, so a hit's delivery leaves two messages after it
  kMarks,   // the peer also sets a field, so its handler writes more than int adds
  kAges,    // the peer also adds to its age, a cell among its system cells, not a column
};

// Peers hit their host every turn and each hit is returned, back and forth, until the cascade's
// depth limit drops it.
std::string Volley(Answer answer) {
  std::string hostReplies = "                  - {type: emit_message, target: sender, message: hit}\n";
  if (answer == Answer::kThanks)
    hostReplies += "                  - {type: emit_message, target: sender, message: thanks}\n";
  std::string peerMarks;
  if (answer == Answer::kMarks)
    peerMarks = "                  - {type: update, field: thanked, operator: set, value: 1}\n";
  if (answer == Answer::kAges) peerMarks = "                  - {type: update, field: Age, operator: add, value: 1}\n";
  return R"(type: ostrel_scenario
name: Volley
message_cascade_depth: 6
state_machines:
  Host:
    init_state: Setup
    spawn: {seed: 20}
    fields:
      counters: [{name: hits, init: 0}]
    states:
      Setup:
        decision: first_wins
        events:
          - name: make_peer
            actions:
              - {type: new_entity, entity: Peer, references: {owner: self}}
              - {type: transition, state: Serve}
      Serve:
        messages_accepted:
          - message: hit
            handlers:
              - name: return
                actions:
                  - {type: update, field: hits, operator: add, value: 1}
)" + hostReplies +
         R"(  Peer:
    init_state: Play
    reference: [{name: owner, entity: Host}]
    fields:
      counters: [{name: hits, init: 0}, {name: thanked, init: 0}]
    states:
      Play:
        decision: first_wins
        events:
          - name: serve
            actions: [{type: emit_message, target: owner, message: hit}]
        messages_accepted:
          - message: hit
            handlers:
              - name: return
                actions:
                  - {type: update, field: hits, operator: add, value: 1}
)" + peerMarks +
         R"(                  - {type: emit_message, target: sender, message: hit}
          - message: thanks
            handlers: [{name: count, actions: [{type: update, field: thanked, operator: add, value: 1}]}]
)";
}

// What a run leaves: its entities, the messages it created in order, and the envelopes the
// depth limit dropped.
struct RunOutcome {
  std::string population;
  std::vector<std::string> messages;
  int64_t dropped = 0;
};

RunOutcome RunScenario(const std::string& scenario, bool logged, int64_t turns) {
  const auto cfg = CompileScenario(scenario);
  if (cfg == nullptr) return {};
  const auto sink = logged ? std::make_shared<telemetry::MemorySink>() : nullptr;
  const std::unique_ptr<Experiment> run = SeededRun(cfg, kSeed, 1, sink);
  if (!run->Run(ot::Context::Background(), turns, std::nullopt).ok()) return {};
  RunOutcome out;
  out.population = Population(*run);
  for (const std::shared_ptr<const model::Message>& m : run->RetainedMessages()) {
    out.messages.push_back(std::to_string(m->ID) + " " + cfg->MessageNames[static_cast<size_t>(m->NameIdx)] + " from " +
                           std::to_string(m->Sender.MachineIdx) + "/" + std::to_string(m->Sender.Row));
  }
  for (const auto& p : run->partitions) out.dropped += p->queues.loops;
  return out;
}

// With the logs closed, a hit and its returns are delivered at once; the thanks hand the rest
// of the volley to the cascade, and the peer's marks each of its returns to the general
// delivery: either way the run ends as it does with the logs open, which delivers through the
// cascade alone.
TEST(MessagingRun, AVolleyEndsAsWithTheLogsOpen) {
  constexpr int64_t turns = 4;
  for (const auto& [answer, name] : {std::pair{Answer::kReturn, "hits only"}, std::pair{Answer::kThanks, "with thanks"},
                                     std::pair{Answer::kMarks, "peers mark"}, std::pair{Answer::kAges, "peers age"}}) {
    SCOPED_TRACE(name);
    const RunOutcome quiet = RunScenario(Volley(answer), false, turns);
    const RunOutcome logged = RunScenario(Volley(answer), true, turns);
    ASSERT_FALSE(quiet.population.empty());
    EXPECT_EQ(quiet.population, logged.population);
    EXPECT_EQ(quiet.messages, logged.messages);
    EXPECT_EQ(quiet.dropped, logged.dropped);
    // From the second turn on each of the 20 peers serves once; hits of depth 1 to 6 are
    // delivered, three at each end, and the one of depth 7 is dropped.
    constexpr int64_t serves = 20 * (turns - 1);
    std::map<std::string, int64_t> hits;
    std::istringstream population(quiet.population);
    for (std::string line; std::getline(population, line);) {
      hits[line.substr(0, line.find('#'))] += std::stoll(Column(line, "hits"));
    }
    EXPECT_EQ(hits, (std::map<std::string, int64_t>{{"Host", 3 * serves}, {"Peer", 3 * serves}}));
    EXPECT_EQ(quiet.dropped, serves);
  }
}

// A host that two kinds of peer talk to: pingers and pokers, stepped in one shuffled list, so
// that its deliveries alternate between two messages, each counted in fields of its own. The
// poker counts each answer in five fields, more adds than a delivery in place resolves.
constexpr const char* kTwoCallers = R"(type: ostrel_scenario
name: Two callers
state_machines:
  Host:
    init_state: Setup
    spawn: {seed: 30}
    fields:
      counters: [{name: pings, init: 0}, {name: pokes, init: 0}, {name: calls, init: 0}]
    states:
      Setup:
        decision: first_wins
        events:
          - name: make_callers
            actions:
              - {type: new_entity, entity: Pinger, references: {owner: self}}
              - {type: new_entity, entity: Poker, references: {owner: self}}
              - {type: transition, state: Serve}
      Serve:
        messages_accepted:
          - message: ping
            handlers:
              - name: pong
                actions:
                  - {type: update, field: pings, operator: add, value: 1}
                  - {type: emit_message, target: sender, message: pong}
          - message: poke
            handlers:
              - name: count
                actions:
                  - {type: update, field: pokes, operator: add, value: 1}
                  - {type: update, field: calls, operator: add, value: 10}
                  - {type: emit_message, target: sender, message: answer}
  Pinger:
    init_state: Talk
    reference: [{name: owner, entity: Host}]
    fields:
      counters: [{name: pongs, init: 0}]
    states:
      Talk:
        decision: first_wins
        events:
          - name: ping
            actions: [{type: emit_message, target: owner, message: ping}]
        messages_accepted:
          - message: pong
            handlers: [{name: count, actions: [{type: update, field: pongs, operator: add, value: 1}]}]
  Poker:
    init_state: Talk
    reference: [{name: owner, entity: Host}]
    fields:
      counters: [{name: a, init: 0}, {name: b, init: 0}, {name: c, init: 0}, {name: d, init: 0}, {name: e, init: 0}]
    states:
      Talk:
        decision: first_wins
        events:
          - name: poke
            actions: [{type: emit_message, target: owner, message: poke}]
        messages_accepted:
          - message: answer
            handlers:
              - name: count
                actions:
                  - {type: update, field: a, operator: add, value: 1}
                  - {type: update, field: b, operator: add, value: 2}
                  - {type: update, field: c, operator: add, value: 3}
                  - {type: update, field: d, operator: add, value: 4}
                  - {type: update, field: e, operator: add, value: 5}
)";

TEST(MessagingRun, TwoMessagesToOneMachineEachReachTheirOwnHandler) {
  constexpr int64_t turns = 4;
  const RunOutcome quiet = RunScenario(kTwoCallers, false, turns);
  const RunOutcome logged = RunScenario(kTwoCallers, true, turns);
  ASSERT_FALSE(quiet.population.empty());
  EXPECT_EQ(quiet.population, logged.population);
  EXPECT_EQ(quiet.messages, logged.messages);
  // From the second turn on each of the 30 pingers and 30 pokers calls once a turn.
  constexpr int64_t calls = 30 * (turns - 1);
  std::map<std::string, int64_t> sums;
  std::istringstream population(quiet.population);
  for (std::string line; std::getline(population, line);) {
    const std::string machine = line.substr(0, line.find('#'));
    const std::vector<std::string> fields = machine == "Host"     ? std::vector<std::string>{"pings", "pokes", "calls"}
                                            : machine == "Pinger" ? std::vector<std::string>{"pongs"}
                                                                  : std::vector<std::string>{"a", "b", "c", "d", "e"};
    for (const std::string& field : fields) sums[machine + " " + field] += std::stoll(Column(line, field));
  }
  const std::map<std::string, int64_t> want{{"Host pings", calls},   {"Host pokes", calls},  {"Host calls", 10 * calls},
                                            {"Pinger pongs", calls}, {"Poker a", calls},     {"Poker b", 2 * calls},
                                            {"Poker c", 3 * calls},  {"Poker d", 4 * calls}, {"Poker e", 5 * calls}};
  EXPECT_EQ(sums, want);
}

// Hosts of one machine in two states that answer a ping each in a handler of its own: a host
// starts calm or rushed by its id, and every third host changes state each turn, so that a
// peer's ping meets a host in the other state than the ping before it had.
constexpr const char* kShiftingHosts = R"(type: ostrel_scenario
name: Shifting hosts
state_machines:
  Host:
    init_state: Setup
    spawn: {seed: 40}
    fields:
      counters: [{name: calm, init: 0}, {name: rushed, init: 0}, {name: shifts, init: 0}]
    states:
      Setup:
        decision: first_wins
        events:
          - name: make_calm_peer
            conditions: [{expr: "ID % 2", operator: is, value: 0}]
            actions:
              - {type: new_entity, entity: Peer, references: {owner: self}}
              - {type: transition, state: Calm}
          - name: make_rushed_peer
            actions:
              - {type: new_entity, entity: Peer, references: {owner: self}}
              - {type: transition, state: Rushed}
      Calm:
        decision: first_wins
        events:
          - name: hurry
            conditions: [{expr: "ID % 3", operator: is, value: 0}]
            actions:
              - {type: update, field: shifts, operator: add, value: 1}
              - {type: transition, state: Rushed}
        messages_accepted:
          - message: ping
            handlers:
              - name: answer_calmly
                actions:
                  - {type: update, field: calm, operator: add, value: 1}
                  - {type: emit_message, target: sender, message: pong}
      Rushed:
        decision: first_wins
        events:
          - name: settle
            conditions: [{expr: "ID % 3", operator: is, value: 0}]
            actions:
              - {type: update, field: shifts, operator: add, value: 1}
              - {type: transition, state: Calm}
        messages_accepted:
          - message: ping
            handlers:
              - name: answer_in_a_rush
                actions:
                  - {type: update, field: rushed, operator: add, value: 1}
                  - {type: emit_message, target: sender, message: pong}
  Peer:
    init_state: Talk
    reference: [{name: owner, entity: Host}]
    fields:
      counters: [{name: pongs, init: 0}]
    states:
      Talk:
        decision: first_wins
        events:
          - name: ping
            actions: [{type: emit_message, target: owner, message: ping}]
        messages_accepted:
          - message: pong
            handlers: [{name: count, actions: [{type: update, field: pongs, operator: add, value: 1}]}]
)";

TEST(MessagingRun, APingReachesTheHandlerOfItsHostsStateAtTheTurnsStart) {
  constexpr int64_t turns = 6;
  const RunOutcome quiet = RunScenario(kShiftingHosts, false, turns);
  const RunOutcome logged = RunScenario(kShiftingHosts, true, turns);
  ASSERT_FALSE(quiet.population.empty());
  EXPECT_EQ(quiet.population, logged.population);
  EXPECT_EQ(quiet.messages, logged.messages);
  // From the second turn on every peer pings its host once a turn, and is answered.
  constexpr int64_t pings = 40 * (turns - 1);
  std::map<std::string, int64_t> sums;
  int64_t steady = 0;
  std::istringstream population(quiet.population);
  for (std::string line; std::getline(population, line);) {
    if (line.starts_with("Peer#")) {
      sums["pongs"] += std::stoll(Column(line, "pongs"));
      continue;
    }
    const int64_t calm = std::stoll(Column(line, "calm"));
    const int64_t rushed = std::stoll(Column(line, "rushed"));
    sums["pings"] += calm + rushed;
    if (std::stoll(Column(line, "shifts")) > 0) continue;
    // A host that kept its state answered every ping in that state's handler.
    ++steady;
    EXPECT_TRUE(calm == 0 || rushed == 0) << line;
  }
  EXPECT_GT(steady, 20);
  EXPECT_EQ(sums, (std::map<std::string, int64_t>{{"pings", pings}, {"pongs", pings}}));
}

}  // namespace
}  // namespace ot::runtime
