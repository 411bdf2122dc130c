#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/engine/compile/load/compile_test_util.h"
#include "core/engine/compile/load/link_test_util.h"
#include "core/engine/compile/load/passes.h"
#include "core/engine/compile/sourcewalk/decl_order.h"
#include "core/engine/model/config.h"

namespace ot::load {
namespace {

using model::ValueTypeEnum;
using testing::Finding;
using testing::FindingsOf;

// Machine `name` with one state S whose event e runs `actions` (a flow list of actions), a slot
// `peer` to machine `peer`, and the machine-wide groups `groups` (a flow list, maybe empty).
std::string Machine(const std::string& name, const std::string& peer, const std::string& actions,
                    const std::string& groups = "[]") {
  return "  " + name + ":\n    init_state: S\n    reference: [{name: peer, entity: " + peer +
         "}]\n    fields: {counters: [{name: n}], measures: [{name: x}]}\n    states:\n      S:\n        events:\n"
         "          - name: e\n            actions: " +
         actions + "\n    messages_accepted: " + groups + "\n";
}

std::string Emit(const std::string& message, const std::string& payload) {
  return "{type: emit_message, target: peer, message: " + message + ", payload: " + payload + "}";
}

// A handler group for `message` whose one handler runs `actions`.
std::string Group(const std::string& message, const std::string& actions) {
  return "[{message: " + message + ", handlers: [{name: h, actions: " + actions + "}]}]";
}

const model::PayloadKey& Key(const LoadResult& r, const std::string& message, const std::string& key) {
  const model::MessageSchema& schema =
      r.Config->MessageSchemas.at(static_cast<size_t>(r.Config->MessageNameIndex.at(message)));
  return schema.Keys.at(static_cast<size_t>(schema.KeyIndex(key)));
}

std::string Site(const std::string& machine, const std::string& tail = "S.e.action[0]") {
  return "machine \"" + machine + "\"." + tail;
}

TEST(InferPayloadKinds, MixedKindsKeepTheKindOfTheSiteThatSortsFirst) {
  struct Case {
    std::string a_literal;  // sent by machine A, whose site text sorts first
    std::string b_literal;
    ValueTypeEnum want;
    std::string at;  // where F0623 is raised
    std::string first, second;
  };
  const Case cases[] = {
      {"1", "2.5", ValueTypeEnum::kInt, Site("B"), "int", "float"},
      {"2.5", "1", ValueTypeEnum::kFloat, Site("B"), "float", "int"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a_literal);
    const LoadResult r =
        testing::Compile("state_machines:\n" + Machine("A", "B", "[" + Emit("m", "{k: " + c.a_literal + "}") + "]") +
                         Machine("B", "A", "[" + Emit("m", "{k: " + c.b_literal + "}") + "]"));
    EXPECT_EQ(Key(r, "m", "k").Kind, c.want);
    const std::string text = "payload key \"k\" for message \"m\" is " + c.first + " at " + Site("A") + " but " +
                             c.second + " at " + Site("B") +
                             "; every emit site must give a key the same kind (write 1.0 for a float literal, or "
                             "convert an expression with floor() for an int)";
    EXPECT_EQ(FindingsOf(r), (std::vector<Finding>{{"F0623", c.at, text}}));
  }
}

TEST(InferPayloadKinds, AForwardThroughAHandlerTakesTheForwardedKeysKind) {
  // X sends n with j = 0.5; Y's handler of n sends m with k = payload.j + 1, so j is float, the
  // handler's cell is compiled again once j is known, and k is float too.
  const LoadResult r =
      testing::Compile("state_machines:\n" + Machine("X", "Y", "[" + Emit("n", "{j: 0.5}") + "]") +
                       Machine("Y", "X", "[]", Group("n", "[" + Emit("m", "{k: {expr: \"payload.j + 1\"}}") + "]")) +
                       Machine("Z", "X", "[]", Group("m", "[]")));
  EXPECT_EQ(FindingsOf(r), std::vector<Finding>{});
  EXPECT_EQ(Key(r, "n", "j").Kind, ValueTypeEnum::kFloat);
  EXPECT_EQ(Key(r, "m", "k").Kind, ValueTypeEnum::kFloat);
  // The stored program is the one compiled when handlers are linked, with j known.
  const model::Action& emit = r.Config->GetStateMachine("Y")->MessagesAccepted.at(0).Handlers.at(0).Actions.at(0);
  const auto& cell = std::get<model::Expr>(emit.Cells.at(0));
  EXPECT_EQ(cell.Program->Kind, model::ExprKind::kFloat);
}

TEST(InferPayloadKinds, KeysComputedOnlyFromOneAnotherAreOneCycle) {
  const std::string cycle_text =
      " are computed only from one another (at %s), so no emit site gives them a kind; emit one of them from a "
      "literal, a field or an expression that does not forward them";
  auto text = [&](const std::string& names, const std::string& sites) {
    std::string out = "payload keys " + names + cycle_text;
    return out.replace(out.find("%s"), 2, sites);
  };
  {
    SCOPED_TRACE("one key forwarding itself");
    const LoadResult r =
        testing::Compile("state_machines:\n" +
                         Machine("A", "A", "[]", Group("m", "[" + Emit("m", "{k: {expr: \"payload.k + 1\"}}") + "]")));
    const std::string site = "machine \"A\".m.h.action[0]";
    EXPECT_EQ(FindingsOf(r), (std::vector<Finding>{{"F0625", site, text("m.k", site)}}));
    EXPECT_EQ(Key(r, "m", "k").Kind, ValueTypeEnum::kInt);
  }
  {
    SCOPED_TRACE("two keys forwarding each other");
    // A's handler of n sends m.b from n.a; B's handler of m sends n.a from m.b. Nothing else
    // gives either key, so both are named in one finding, sorted.
    const LoadResult r =
        testing::Compile("state_machines:\n" +
                         Machine("A", "B", "[]", Group("n", "[" + Emit("m", "{b: {expr: \"payload.a * 2\"}}") + "]")) +
                         Machine("B", "A", "[]", Group("m", "[" + Emit("n", "{a: {expr: \"payload.b - 1\"}}") + "]")));
    const std::string a_site = "machine \"A\".n.h.action[0]";
    const std::string b_site = "machine \"B\".m.h.action[0]";
    EXPECT_EQ(FindingsOf(r), (std::vector<Finding>{{"F0625", a_site, text("m.b, n.a", a_site + "; " + b_site)}}));
  }
}

TEST(InferPayloadKinds, AFallbackOfTheOtherKindIsRefusedAndTheKeyTakesTheExpressionsKind) {
  // A sends k as the int 1; B as x / 2 (a division: float) with the int fallback 0.
  const LoadResult r =
      testing::Compile("state_machines:\n" + Machine("A", "B", "[" + Emit("m", "{k: 1}") + "]") +
                       Machine("B", "A", "[" + Emit("m", "{k: {expr: \"x / 2\", fallback: 0}}") + "]"));
  std::vector<std::string> codes;
  for (const Finding& f : FindingsOf(r)) codes.push_back(std::get<0>(f) + " " + std::get<1>(f));
  EXPECT_EQ(codes, (std::vector<std::string>{"F0624 " + Site("B"), "F0623 " + Site("B")}));
  EXPECT_EQ(std::get<2>(FindingsOf(r).at(0)),
            "payload key \"k\": expression \"x / 2\" is float but its fallback is int; a key's cells have one kind, so "
            "write the fallback as a float literal (-1 is an int, -1.0 a float) or convert the expression (floor() "
            "gives an int)");
  EXPECT_EQ(Key(r, "m", "k").Kind, ValueTypeEnum::kInt);
}

TEST(InferPayloadKinds, KeysAreTotalWhenEverySiteGivesThem) {
  const LoadResult r =
      testing::Compile("state_machines:\n" + Machine("A", "B", "[" + Emit("m", "{k: 1, only_a: self.n}") + "]") +
                       Machine("B", "A", "[" + Emit("m", "{k: 2}") + ", " + Emit("quiet", "{}") + "]"));
  EXPECT_EQ(FindingsOf(r), std::vector<Finding>{});
  EXPECT_TRUE(Key(r, "m", "k").Total);
  EXPECT_FALSE(Key(r, "m", "only_a").Total);
  EXPECT_EQ(Key(r, "m", "only_a").Dim, -1);
  EXPECT_TRUE(r.Config->MessageSchemas.at(static_cast<size_t>(r.Config->MessageNameIndex.at("quiet"))).Keys.empty());
}

// The pipeline up to the inference, by hand, so that the inference can be run on the cells in
// any order.
struct Collected {
  std::unique_ptr<testing::Machines> machines;
  std::vector<EmittedCell> cells;
};

Collected Collect(const std::string& text) {
  Collected out{testing::ConvertMachines(text), {}};
  if (out.machines == nullptr) return out;
  testing::Machines& m = *out.machines;
  (void)LinkReferences(m.raw, m.cfg);
  (void)LinkPathExpressions(m.raw, m.cfg, out.cells, m.warnings);
  (void)ConvertAllHandlers(m.raw, sourcewalk::DeclOrder{}, m.cfg, m.warnings);
  CollectHandlerPayloadCells(m.raw, m.cfg, out.cells);
  return out;
}

// The kind of every key and the findings, as text.
std::vector<std::string> Outcome(model::Config& cfg, const std::vector<EmittedCell>& cells) {
  std::vector<std::string> out = testing::LinkLines(InferPayloadKinds(cfg, cells));
  for (size_t m = 0; m < cfg.MessageSchemas.size(); ++m) {
    for (const model::PayloadKey& key : cfg.MessageSchemas[m].Keys) {
      out.push_back(cfg.MessageNames[m] + "." + key.Name + " " + std::to_string(static_cast<int>(key.Kind)));
    }
  }
  return out;
}

TEST(InferPayloadKinds, TheResultDoesNotDependOnTheOrderOfTheCells) {
  // Forwarding chains over three messages, mixed kinds, a fallback of the other kind and a
  // cycle, so that the queue, the waiting lists and the component search all take part.
  const std::string text =
      Machine("A", "B",
              "[" + Emit("n", "{j: 0.5, i: 3, w: {expr: \"x * 2\", fallback: 1}}") + ", " + Emit("m", "{k: 1}") + "]",
              Group("p", "[" + Emit("n", "{i: {expr: \"payload.q + payload.r\"}}") + "]")) +
      Machine("B", "A", "[" + Emit("m", "{k: 2.5}") + "]",
              Group("n", "[" + Emit("p", "{q: {expr: \"payload.j + payload.i\"}, r: {expr: \"payload.r\"}}") + ", " +
                             Emit("m", "{z: {expr: \"payload.w\"}}") + "]")) +
      Machine("C", "A", "[]", Group("m", "[" + Emit("p", "{s: {expr: \"payload.z\"}}") + "]"));
  Collected first = Collect(text);
  ASSERT_NE(first.machines, nullptr);
  ASSERT_GT(first.cells.size(), 8u);
  const std::vector<std::string> want = Outcome(first.machines->cfg, first.cells);
  ASSERT_FALSE(want.empty());
  EXPECT_NE(std::ranges::find(want, "p.q 1"), want.end());  // j float reaches q through the chain

  std::mt19937 rng(7);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    Collected again = Collect(text);
    ASSERT_NE(again.machines, nullptr);
    std::ranges::shuffle(again.cells, rng);
    EXPECT_EQ(Outcome(again.machines->cfg, again.cells), want);
  }
}

}  // namespace
}  // namespace ot::load
