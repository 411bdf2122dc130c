// Requests to servers: each client belongs to one server (ten clients a server, set in the
// seed file) and asks it with chance 0.4 a turn; a server takes up to four requests a turn and
// answers each at once, refusing the rest; its count starts again at its own step each turn.
// The figure is the share of requests refused.
#include <fmt/format.h>

#include <string>
#include <vector>

#include "bench/classic/classic.h"
#include "bench/classic/draws.h"
#include "bench/classic/engine.h"
#include "bench/twins/engine.h"

namespace ot::classic {

namespace {

constexpr int kClientsPerServer = 10;
constexpr int kCapacity = 4;
// Ten clients at 0.4 send four requests a turn on average, just what a server can take, so
// refusals come from the swings around that.
constexpr double kAsk = 0.4;

enum class Way { kHandlerConditions, kPayloadExpression, kFloatRows };

Scenario Build(Way way, int64_t servers) {
  Scenario s;
  std::string serverFile = "state\n", clientFile = "state,server\n";
  for (int64_t i = 0; i < servers; ++i) serverFile += "Open\n";
  // Deals the clients out in turn: with 100 servers, clients 5, 105 and 205 all ask server 5. The
  // twin uses the same remainder.
  for (int64_t i = 0; i < servers * kClientsPerServer; ++i)
    clientFile += fmt::format("Asking,Server[{}]\n", i % servers);
  s.Files = {{"servers.csv", serverFile}, {"clients.csv", clientFile}};

  const bool floats = way == Way::kFloatRows;
  const std::string kind = floats ? "measures" : "counters";
  std::string serverHandlers, clientHandlers, ask;
  switch (way) {
    case Way::kHandlerConditions:
    case Way::kFloatRows:
      // The condition reads the load before this request is added, so the limit is 3: loads 0 to 3
      // are served, four requests in all, and refuse takes the rest. With float loads the limit is
      // 3.5, which splits the same whole numbers without an exact comparison.
      serverHandlers = fmt::format(R"y(          - name: take
            conditions: [{{field: load, operator: atMost, value: {0}}}]
            actions:
              - {{type: update, field: load, operator: add, value: 1}}
              - {{type: emit_message, target: sender, message: served}}
          - name: refuse
            actions: [{{type: emit_message, target: sender, message: busy}}]
)y",
                                   floats ? fmt::format("{}", kCapacity - 0.5) : fmt::format("{}", kCapacity - 1));
      // Not a format string, so the braces are single; it goes into the scenario below as an
      // argument and is not read for placeholders.
      clientHandlers = R"y(      - message: served
        handlers: [{name: count, actions: [{type: update, field: served, operator: add, value: 1}]}]
      - message: busy
        handlers: [{name: count, actions: [{type: update, field: refused, operator: add, value: 1}]}]
)y";
      break;
    // The answer goes out before the load changes, because both test the load as it was. At load
    // 3, taken is 1 and the load becomes 4; at load 4, taken is 0 and the load stays.
    case Way::kPayloadExpression:
      // One handler each side: the answer carries whether the server took the request.
      serverHandlers = fmt::format(R"y(          - name: answer
            actions:
              - {{type: emit_message, target: sender, message: answer, payload: {{taken: {{expr: "load < {0}"}}}}}}
              - {{type: update, field: load, operator: set, expr: "load + (load < {0})"}}
)y",
                                   kCapacity);
      // Taken is 1 or 0, so each answer raises exactly one of the two counts by 1.
      clientHandlers = R"y(      - message: answer
        handlers:
          - name: count
            actions:
              - {type: update, field: served, operator: add, value_from_payload: taken}
              - {type: update, field: refused, operator: add, expr: "1 - payload.taken"}
)y";
      break;
  }
  if (floats) {
    // The row is 0.6 and 0.4: first the chance of no request, then that of the ask event.
    ask = fmt::format(R"y(        events:
          - name: ask
            actions: [{{type: emit_message, target: server, message: request}}]
        probabilities: [[{}, {}]]
)y",
                      1 - kAsk, kAsk);
  } else {
    ask = fmt::format(R"y(        decision: first_wins
        events:
          - name: ask
            conditions: [{{expr: "random()", operator: atMost, value: {}}}]
            actions: [{{type: emit_message, target: server, message: request}}]
)y",
                      kAsk);
  }
  // The server's one event sets its load to 0, so the count covers the time since its own last
  // step. The {kind} argument serves both machines, which keeps load, served and refused of one
  // type.
  s.Yaml = fmt::format(R"y(type: ostrel_scenario
name: classic_server_queue
run_seed: 53
state_machines:
  Server:
    init_state: Open
    load_file: servers.csv
    fields:
      {kind}: [{{name: load, init: 0}}]
    messages_accepted:
      - message: request
        handlers:
{serverHandlers}    states:
      Open:
        decision: first_wins
        events:
          - name: next_turn
            actions: [{{type: update, field: load, operator: set, value: 0}}]
  Client:
    init_state: Asking
    load_file: clients.csv
    reference: [{{name: server, entity: Server}}]
    fields:
      {kind}: [{{name: served, init: 0}}, {{name: refused, init: 0}}]
    messages_accepted:
{clientHandlers}    states:
      Asking:
{ask})y",
                       fmt::arg("kind", kind), fmt::arg("serverHandlers", serverHandlers),
                       fmt::arg("clientHandlers", clientHandlers), fmt::arg("ask", ask));
  return s;
}

// Servers and clients share one list and one shuffle, so a server's reset falls anywhere among its
// clients' requests. It may serve four before its step and four after it in the same turn.
class ServerQueueTwin : public Twin {
 public:
  ServerQueueTwin(int64_t servers, uint64_t seed) : servers_(servers), draws_(seed), load_(servers, 0) {
    // Entities 0 .. servers-1 are the servers, the clients follow; client c asks server c % servers.
    for (int64_t e = 0; e < servers * (1 + kClientsPerServer); ++e) order_.push_back(static_cast<int32_t>(e));
  }
  void Run(int64_t turns) override {
    for (int64_t t = 0; t < turns; ++t) {
      draws_.Shuffle(order_);
      for (const int32_t e : order_) {
        ++steps_;
        if (e < servers_) {
          load_[static_cast<size_t>(e)] = 0;
          continue;
        }
        if (draws_.Uniform() >= kAsk) continue;
        // With 100 servers, entity 305 is client 205 and asks server 5.
        int32_t& load = load_[static_cast<size_t>((e - servers_) % servers_)];
        // Keeps the load between 0 and kCapacity; a refused request does not raise it.
        if (load < kCapacity) {
          ++load;
          ++served_;
        } else {
          ++refused_;
        }
      }
    }
  }
  double Outcome() const override {
    // No requests at all gives 0 in place of 0 / 0.
    return served_ + refused_ == 0 ? 0 : static_cast<double>(refused_) / static_cast<double>(served_ + refused_);
  }
  int64_t Steps() const override { return steps_; }

 private:
  int64_t servers_;
  Draws draws_;
  std::vector<int32_t> load_;
  std::vector<int32_t> order_;
  int64_t served_ = 0, refused_ = 0, steps_ = 0;
};

double EngineRefused(const runtime::Experiment& run, int64_t) {
  // Adds up one field over the Client rows. A machine or field that is not found gives 0, so a
  // renamed field would show as a wrong share and not as an error.
  const auto sum = [&run](std::string_view field) {
    const auto m = run.Config->StateMachineIndex.find("Client");
    if (m == run.Config->StateMachineIndex.end()) return 0.0;
    const model::StateMachine& sm = run.Config->StateMachines[static_cast<size_t>(m->second)];
    const auto f = sm.FieldIndex.find(std::string(field));
    if (f == sm.FieldIndex.end()) return 0.0;
    // kFloatRows keeps the counts as floats and the other ways as ints, so the field's type
    // decides whether Float or Int reads it.
    const bool isFloat = sm.Fields[static_cast<size_t>(f->second)].ValueType == model::ValueTypeEnum::kFloat;
    const store::Frame live = run.live();
    double total = 0;
    for (int64_t row = 0; row < run.Store->Archetype(m->second)->TotalCount; ++row) {
      // Rows for which Access returns nothing are passed over.
      const auto v = live.Access(model::EntityHandle{m->second, row});
      if (v) total += isFloat ? live.Float(*v, f->second) : static_cast<double>(live.Int(*v, f->second));
    }
    return total;
  };
  const double served = sum("served"), refused = sum("refused");
  return served + refused == 0 ? 0 : refused / (served + refused);
}

}  // namespace

// The builders ignore the seed because the clients are dealt out by number; it matters just to the
// twin's draws.
Model ServerQueue() {
  return Model{
      .Name = "server_queue",
      .Outcome = "the share of requests refused",
      .SmallSize = 100,
      .BenchSize = 10000,
      .SmallTurns = 20,
      .BenchTurns = 10,
      .Formulations =
          {
              {"handler_conditions", "the server's choice as two handlers, the first with a condition on its load",
               [](int64_t servers, uint64_t) { return Build(Way::kHandlerConditions, servers); }},
              {"payload_expression",
               "one handler each side; the answer's payload says by expression whether it was taken",
               [](int64_t servers, uint64_t) { return Build(Way::kPayloadExpression, servers); }},
              {"float_rows", "float counts and load; the client's ask as a probability row",
               [](int64_t servers, uint64_t) { return Build(Way::kFloatRows, servers); }},
          },
      .EngineOutcome = EngineRefused,
      .MakeTwin = [](int64_t servers, uint64_t seed) { return std::make_unique<ServerQueueTwin>(servers, seed); },
      .Low = 0.05,
      .High = 0.4,
      .Within = 0.04,
  };
}

}  // namespace ot::classic
