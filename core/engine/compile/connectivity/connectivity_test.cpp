/*
 * Builds small scenarios by hand, runs the connectivity analysis on them and compares state facts,
 * verdicts and table rows with values written out in the tests. The builder calls for machines,
 * states, events and handlers write to two sides, the compiled config and the authored rows, since
 * the elements are enumerated from the authored side while runs and facts come from the compiled
 * one. Analyse therefore comes last: it lists the elements, derives the runs and then runs the
 * search and the marking. The tests address machines, states and messages by the indexes the
 * builder handed out, so the order of the calls shows up in the expected values.
 */
#include "core/engine/compile/connectivity/connectivity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engine/compile/load/deep_analysis.h"

namespace ot::connectivity {
namespace {

using model::Action;
using model::ActionType;

// A compiled scenario built by hand together with the authored skeleton its rows are listed
// from, so that the analysis runs without the compile passes.
class World {
 public:
  inline static const std::string kHandlerName = "h";

  // A machine added with `spawned` false is entered only if another machine's action creates it,
  // unless the test sets a spawn policy later through At.
  model::MachineIdx Machine(const std::string& name, bool spawned, bool passive = false) {
    const auto idx = static_cast<model::MachineIdx>(cfg_.StateMachines.size());
    model::StateMachine m{.Name = name};
    if (spawned) m.Spawn = model::SpawnPolicy{};
    m.Passive = passive;
    cfg_.StateMachines.push_back(std::move(m));
    cfg_.StateMachineIndex[name] = idx;
    raw_[name];
    order_.StateMachines.push_back(name);
    return idx;
  }
  model::StateIdx State(model::MachineIdx m, const std::string& name, bool passive_on_entry = false) {
    model::StateMachine& machine = At(m);
    const auto idx = static_cast<model::StateIdx>(machine.States.size());
    machine.States.push_back(model::State{.Name = name, .Index = idx, .PassiveOnEntry = passive_on_entry});
    machine.StateIndex[name] = idx;
    // Only a negative InitState is replaced, so the first state added becomes the initial one and
    // later states leave it alone.
    if (machine.InitState < 0) machine.InitState = idx;
    raw_[machine.Name].states[name];
    order_.States[machine.Name].push_back(name);
    return idx;
  }
  // The authored event gets as many blank actions as the compiled one has, and one blank
  // condition, so that both sides agree in shape.
  void Event(model::MachineIdx m, model::StateIdx s, const std::string& name, std::vector<Action> actions) {
    model::State& state = At(m).States[static_cast<size_t>(s)];
    state.EventSelectorKind = model::SelectorKind::kFirstValidWins;
    authoring::RawEvent raw;
    raw.name = name;
    // Sized before `actions` is moved into the compiled event, as the size of a moved-from vector
    // cannot be relied on.
    raw.actions.resize(actions.size());
    raw_[At(m).Name].states[state.Name].events.push_back(std::move(raw));
    state.Events.push_back(
        model::Event{.Name = name, .Conditions = {model::Condition{}}, .Actions = std::move(actions)});
    raw_[At(m).Name].states[state.Name].events.back().conditions.resize(1);
  }
  // Each call adds a group of its own with one handler; a second call for the same message on the
  // same state adds a second group, not a second handler.
  void Handler(model::MachineIdx m, model::StateIdx s, const std::string& message, std::vector<Action> actions) {
    // Message() below may grow MessageNames but never the states, so this reference stays valid.
    model::State& state = At(m).States[static_cast<size_t>(s)];
    model::MessagesAccepted group{
        .Message = message, .MessageIdx = Message(message), .SelectorKind = model::SelectorKind::kFirstValidWins};
    authoring::RawMessagesAccepted raw;
    raw.message = message;
    raw.handlers.resize(1);
    raw.handlers[0].name = kHandlerName;
    raw.handlers.back().actions.resize(actions.size());
    group.Handlers.push_back(model::Handler{.Name = kHandlerName, .Actions = std::move(actions)});
    state.MessagesAccepted.push_back(std::move(group));
    raw_[At(m).Name].states[state.Name].messages_accepted.push_back(std::move(raw));
  }
  // Finds or adds, so a name keeps one index: after "ping" (0) and "pong" (1), a first handler for
  // "never" adds index 2, and naming "ping" again still gives 0.
  model::MessageIdx Message(const std::string& name) {
    for (size_t i = 0; i < cfg_.MessageNames.size(); ++i) {
      if (cfg_.MessageNames[i] == name) return static_cast<model::MessageIdx>(i);
    }
    cfg_.MessageNames.push_back(name);
    return static_cast<model::MessageIdx>(cfg_.MessageNames.size() - 1);
  }
  // The result refers to the World's own config, so the World must outlive it. The steps cannot be
  // swapped: the compiled analysis works on the element rows, and BuildConnectivity needs the
  // runs, sites, gates and facts.
  model::Config& Analyse() {
    cfg_.DeepAnalysis = std::make_shared<model::DeepAnalysis>();
    cfg_.DeepAnalysis->Elements = load::EnumerateElements(raw_, order_);
    load::AnalyseCompiled(cfg_, load::BuildStage::kHandlers);
    BuildConnectivity(cfg_);
    return cfg_;
  }
  // Good until the next Machine call, which may reallocate the vector.
  model::StateMachine& At(model::MachineIdx m) { return cfg_.StateMachines[static_cast<size_t>(m)]; }

 private:
  model::Config cfg_;
  authoring::RawStateMachines raw_;
  sourcewalk::DeclOrder order_;
};

Action GoTo(model::StateIdx s) { return Action{.Type = ActionType::kTransition, .StateIdx = s}; }
Action Spawn(model::MachineIdx m) { return Action{.Type = ActionType::kNewEntity, .EntityIdx = m}; }
// `slot` indexes the ReferenceSlots of the sending machine, not a machine directly.
Action SendVia(int64_t slot, model::MessageIdx msg) {
  return Action{.Type = ActionType::kEmitMessage, .TargetRefIdx = slot, .MessageIdx = msg};
}
Action Reply(model::MessageIdx msg) {
  return Action{.Type = ActionType::kEmitMessage, .TargetIsSender = true, .MessageIdx = msg};
}

// The facts of every state, in facts-row order.
std::vector<uint16_t> Facts(const model::Config& cfg) {
  std::vector<uint16_t> out;
  for (const model::StateFacts& f : cfg.DeepAnalysis->States) out.push_back(f.Facts);
  return out;
}

// Returns the first match, so ask only for names used once per kind; "send" below exists on two
// machines. A missing name records a failure and yields a static blank element, which keeps the
// reference valid while the test goes on.
const model::Element& Named(const model::Config& cfg, model::ElementKind kind, const std::string& name) {
  for (const model::Element& e : cfg.DeepAnalysis->Elements) {
    if (e.Kind == kind && e.Name == name) return e;
  }
  ADD_FAILURE() << name;
  static const model::Element none;
  return none;
}

TEST(Connectivity, ReachabilityTransitsAndSpawns) {
  World w;
  const auto farm = w.Machine("Farm", true);
  const auto calf = w.Machine("Calf", false);
  const auto ghost = w.Machine("Ghost", false);
  const auto a = w.State(farm, "A");
  const auto b = w.State(farm, "B");
  const auto c = w.State(farm, "C");
  w.Event(farm, a, "rush", {GoTo(b), GoTo(c)});  // B only in passing
  w.Event(farm, c, "birth", {Spawn(calf)});
  w.State(calf, "Young");
  w.State(ghost, "Haunt");
  const model::Config& cfg = w.Analyse();

  using model::kFactEntry, model::kFactStart, model::kFactStop, model::kFactUnreachable, model::kFactReadyActive,
      model::kFactTransitOnly, model::kFactNoFiresOrPassivation;
  // Farm A has no stop fact because rush leads out of it. B and Young own no run, hence
  // kFactNoFiresOrPassivation; C owns birth, which fires but does not leave C. Ghost's row holds
  // one fact only, as MarkStates skips unreachable states.
  EXPECT_EQ(Facts(cfg), (std::vector<uint16_t>{
                            kFactEntry | kFactStart | kFactReadyActive,                // Farm A
                            kFactTransitOnly | kFactStop | kFactNoFiresOrPassivation,  // Farm B
                            kFactReadyActive | kFactStop,                              // Farm C: no way out
                            kFactReadyActive | kFactStart | kFactStop | kFactNoFiresOrPassivation,  // Calf Young
                            kFactUnreachable,                                                       // Ghost Haunt
                        }));
  EXPECT_EQ(cfg.Connectivity.Machines[0].Starts, std::vector<model::StateIdx>{0});
  EXPECT_EQ(cfg.Connectivity.Machines[2].Unreachable, std::vector<model::StateIdx>{0});
  ASSERT_EQ(cfg.Connectivity.Spawns.size(), 1u);
  EXPECT_EQ(cfg.Connectivity.Spawns[0].Target, calf);
  ASSERT_EQ(cfg.Connectivity.Relationships.size(), 1u);
  EXPECT_EQ(cfg.Connectivity.Relationships[0].Reasons, std::vector<model::Reason>{model::Reason::kSpawn});
  EXPECT_EQ(Named(cfg, model::ElementKind::kEvent, "rush").Verdict.Liveness, model::Liveness::kFires);
}

TEST(Connectivity, MessagesRepliesAndPassiveReceivers) {
  World w;
  const auto ping = w.Message("ping");
  const auto pong = w.Message("pong");
  // Post, Alice and Bob get indexes 0, 1 and 2, which fixes the order of the replies and
  // relationships expected below.
  const auto post = w.Machine("Post", false, /*passive=*/true);
  const auto alice = w.Machine("Alice", true);
  const auto bob = w.Machine("Bob", true);
  w.At(alice).ReferenceSlots = {{.Name = "post", .EntityIdx = post}};
  w.At(bob).ReferenceSlots = {{.Name = "post", .EntityIdx = post}};
  const auto box = w.State(post, "Box");
  w.At(post).Spawn = model::SpawnPolicy{};
  w.Event(post, box, "tick", {Reply(pong)});    // an event has no sender
  w.Handler(post, box, "ping", {Reply(pong)});  // answers whoever sent ping
  const auto idle = w.State(alice, "Idle");
  w.Event(alice, idle, "send", {SendVia(0, ping)});
  w.Handler(alice, idle, "pong", {});
  const auto wait = w.State(bob, "Wait");
  w.Event(bob, wait, "send", {SendVia(0, ping)});
  w.Handler(bob, wait, "never", {});
  const model::Config& cfg = w.Analyse();

  const model::DeepAnalysis& d = *cfg.DeepAnalysis;
  // The passive post office never runs its event but handles ping from both senders.
  for (const model::Run& run : d.Runs) {
    if (run.Machine != post) continue;
    // A run without a gate belongs to an event, one with a gate to a message handler.
    if (run.Gate == model::kNoGate) {
      EXPECT_FALSE(run.FiredActive || run.FiredPassive);
    } else {
      EXPECT_TRUE(run.FiredPassive);
      EXPECT_FALSE(run.FiredActive);
    }
  }
  const model::Verdict tick = Named(cfg, model::ElementKind::kEvent, "tick").Verdict;
  EXPECT_EQ(tick.Liveness, model::Liveness::kNeverFires);
  // MarkNeverFires ORs passive_state into the run's reasons, so it stands beside passive_machine
  // instead of replacing it.
  EXPECT_EQ(model::Names(tick.Reason), (std::vector<std::string>{"passive_machine", "passive_state"}));
  const model::Verdict never = Named(cfg, model::ElementKind::kAccepted, "never").Verdict;
  EXPECT_EQ(model::Names(never.Reason), std::vector<std::string>{"undelivered_message"});

  // The reply in the handler goes back to both senders, sorted; the one in the event to nobody.
  std::vector<std::vector<model::MachineIdx>> replies;
  for (const model::Send& s : cfg.Connectivity.Sends) {
    // Sends through a reference slot hold another alternative of `To`, so only the two replies are
    // collected.
    if (const auto* to = std::get_if<model::MessageSender>(&s.To)) replies.push_back(to->Machines);
  }
  EXPECT_EQ(replies, (std::vector<std::vector<model::MachineIdx>>{{}, {alice, bob}}));
  // Alice's handler fires through the reply alone: she sends ping, and Post answers its senders
  // with pong.
  EXPECT_EQ(Named(cfg, model::ElementKind::kAccepted, "pong").Verdict.Liveness, model::Liveness::kFires);

  std::vector<std::tuple<model::MachineIdx, model::MachineIdx, std::vector<model::Reason>>> related;
  for (const model::Relationship& r : cfg.Connectivity.Relationships) related.emplace_back(r.From, r.To, r.Reasons);
  using R = model::Reason;
  // Pairs are directed, so a ping and its answer give two rows. Bob has no handler for pong, yet
  // the reply still relates Post to him.
  EXPECT_EQ(related, (decltype(related){{post, alice, {R::kReply}},
                                        {post, bob, {R::kReply}},
                                        {alice, post, {R::kSend}},
                                        {bob, post, {R::kSend}}}));
}

}  // namespace
}  // namespace ot::connectivity
