// A scenario using every construct of the machine compiler and the message linker (with the
// spatial actions and location fields they carry), compiled end to end with no finding at all,
// against a listing derived by hand: the message table, each message's payload schema (keys with
// kind, domain, totality and sites), the handler groups of every machine and state with their
// rows and what each handler's conditions and actions read, and the sender tables.
//
// Rewrite the listing with `scripts/test --update-golden`, then check its diff by hand.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "base/printfmt/printfmt.h"
#include "base/testing/golden.h"
#include "core/engine/compile/load/compile_test_util.h"
#include "core/engine/model/config.h"

namespace ot::load {
namespace {

// The stream state is not checked, so a path that cannot be opened yields an empty string, not an
// error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when a kind is added. The "?" after it is reached only for a value that none of the cases names.
std::string KindName(model::ValueTypeEnum kind) {
  switch (kind) {
    case model::ValueTypeEnum::kInt:
      return "int";
    case model::ValueTypeEnum::kFloat:
      return "float";
    case model::ValueTypeEnum::kDimension:
      return "dimension";
    case model::ValueTypeEnum::kAbsent:
      return "absent";
  }
  return "?";
}

// Entries print in table order and zeros are kept, so a table holding 3 and 0 gives "[3 0]"; an
// empty table gives "[]".
std::string Table(const model::SenderFieldIdx& fields) {
  std::string out = "[";
  for (size_t i = 0; i < fields.size(); ++i) out += (i > 0 ? " " : "") + std::to_string(fields[i]);
  return out + "]";
}

// The dimension is printed whatever the kind, so an int read of slot 1 with Dim 0 gives
// "payload[1] int dim 0".
std::string Read(const model::PayloadRead& read) {
  return printfmt::Sprintf("payload[%d] %s dim %d", read.Slot, KindName(read.Kind), read.Dim);
}

std::string Value(const model::PayloadValue& v) {
  switch (v.Kind) {
    case model::ValueTypeEnum::kInt:
      // Taxonomy 0 is a real index and only a negative one marks a plain integer: I = 2 gives
      // "value 2 of taxonomy 0" with Taxonomy 0, but just "2" with Taxonomy -1.
      return v.Taxonomy >= 0 ? printfmt::Sprintf("value %d of taxonomy %d", v.I, v.Taxonomy) : std::to_string(v.I);
    case model::ValueTypeEnum::kFloat:
      return printfmt::Sprintf("%g", v.F);
    case model::ValueTypeEnum::kDimension:
      return printfmt::Sprintf("dimension %d", static_cast<int64_t>(v.D));
    case model::ValueTypeEnum::kAbsent:
      return "absent";
  }
  return "?";
}

// Source decides which one of the index members is read; the others are ignored. The base and the
// index are shown side by side and never added, so base 4 with SourceIdx 2 gives "family 4[self
// field 2]".
std::string Bracket(const model::BracketExpr& b) {
  switch (b.Source) {
    case model::BracketSource::kFromSelf:
      return printfmt::Sprintf("family %d[self field %d]", b.FamilyBaseIdx, b.SourceIdx);
    case model::BracketSource::kFromPayload:
      return printfmt::Sprintf("family %d[%s]", b.FamilyBaseIdx, Read(b.Payload));
    case model::BracketSource::kFromSender:
      return printfmt::Sprintf("family %d[sender %s]", b.FamilyBaseIdx, Table(b.SenderSourceIdx));
  }
  return "?";
}

// The alternative held picks the text at compile time: members such as Lag or Program exist on
// some alternatives only, so these tests must stay `if constexpr`. The decay is needed because `o`
// is a const reference, which would match none of the plain types. An alternative not tested here
// still compiles and prints "none", so a new one needs its own line to show up in the listing.
std::string Operand(const model::ConditionOperand& operand) {
  return std::visit(
      [](const auto& o) -> std::string {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, model::FieldRead>) return printfmt::Sprintf("field %d", o.Field);
        if constexpr (std::is_same_v<T, model::LagRead>) return printfmt::Sprintf("field %d lag %d", o.Field, o.Lag);
        if constexpr (std::is_same_v<T, model::PathRead>) return "path " + o.Path.Raw;
        if constexpr (std::is_same_v<T, model::PayloadRead>) return Read(o);
        if constexpr (std::is_same_v<T, model::BracketRead>) return Bracket(o.Bracket);
        // Only the tag is written for an aggregate, and likewise for an age, so a change inside
        // the fold leaves the listing as it was.
        if constexpr (std::is_same_v<T, model::AggregateFold>) return "aggregate";
        if constexpr (std::is_same_v<T, model::Expr>) return "expr " + std::string(model::String(o.Program->Kind));
        if constexpr (std::is_same_v<T, model::AgeRead>) return "age";
        return "none";
      },
      operand);
}

// Works like Operand, but an expression prints without its program's kind, so a change of that
// kind in an update does not alter the listing.
std::string UpdateValue(const model::UpdateValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, model::PayloadRead>) return Read(v);
        if constexpr (std::is_same_v<T, model::SenderRead>) return "sender " + Table(v.Fields);
        if constexpr (std::is_same_v<T, model::Literal>) return "literal " + Value(v.V);
        if constexpr (std::is_same_v<T, model::Expr>) return "expr";
        if constexpr (std::is_same_v<T, model::Draw>) return "draw";
        if constexpr (std::is_same_v<T, model::AggregateFold>) return "aggregate";
        return "none";
      },
      value);
}

std::string Cell(const model::PayloadCell& cell) {
  return std::visit(
      [](const auto& c) -> std::string {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, model::FieldRead>) return printfmt::Sprintf("field %d", c.Field);
        if constexpr (std::is_same_v<T, model::Literal>) return Value(c.V);
        if constexpr (std::is_same_v<T, model::Expr>) return "expr " + std::string(model::String(c.Program->Kind));
        if constexpr (std::is_same_v<T, model::ExprOrElse>) {
          return "expr " + std::string(model::String(c.Program->Kind)) + " else " + Value(c.Fallback);
        }
        // The dash holds the place of a cell with no listed source, so the cells after it keep
        // their positions in the list.
        return "-";
      },
      cell);
}

std::string SpawnSource(const model::SpawnReferenceSource& source) {
  return std::visit(
      [](const auto& s) -> std::string {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, model::Self>) return "self";
        if constexpr (std::is_same_v<T, model::Sender>) return "sender";
        if constexpr (std::is_same_v<T, model::OwnSlot>) return printfmt::Sprintf("own slot %d", s.Slot);
        if constexpr (std::is_same_v<T, model::Bound>) return "bound " + s.Name;
        if constexpr (std::is_same_v<T, model::PopulationScan>) {
          return printfmt::Sprintf("machine %d matching field %d state %d", s.Entity, s.MatchField, s.MatchState);
        }
        return "?";
      },
      source);
}

// Writes one line per action, numbered from 0 within its own list. Most parts are added because
// the member behind them is set, not because of the action type, so one line can carry several.
// Their order is part of the golden text: moving a block changes the listing even when the
// compiled config is the same.
void ListActions(const std::vector<model::Action>& actions, const std::string& indent, std::string& out) {
  for (size_t i = 0; i < actions.size(); ++i) {
    const model::Action& a = actions[i];
    std::string line = indent + printfmt::Sprintf("action %d %s", static_cast<int64_t>(i), model::String(a.Type));
    // Message 0 is valid, so the test is for a non-negative index. Sending message 2 back with two
    // cells and a delay of 3 adds " message 2 to sender cells [field 1; -] delay 3"; a zero delay
    // is left out.
    if (a.MessageIdx >= 0) {
      line += printfmt::Sprintf(" message %d%s", a.MessageIdx, a.TargetIsSender ? " to sender" : "");
      line += " cells [";
      for (size_t c = 0; c < a.Cells.size(); ++c) line += (c > 0 ? "; " : "") + Cell(a.Cells[c]);
      line += "]";
      if (a.Delay != 0) line += printfmt::Sprintf(" delay %d", a.Delay);
    }
    // Field and Value are printed for these two types alone; without the check every other action
    // would show whatever those members happen to hold.
    if (a.Type == model::ActionType::kUpdate || a.Type == model::ActionType::kSetNextWake) {
      line += printfmt::Sprintf(" field %d value %s", a.Field, UpdateValue(a.Value));
    }
    if (a.Type == model::ActionType::kNewEntity) {
      line += printfmt::Sprintf(" machine %d state %d", a.EntityIdx, a.StateIdx);
      for (const auto& [slot, source] : a.References)
        line += printfmt::Sprintf(" ref %d from %s", slot, SpawnSource(source));
    }
    if (a.Path) line += " path " + a.Path->Raw;
    if (a.Bracket) line += " bracket " + Bracket(*a.Bracket);
    // RefSource holds one alternative at a time, so at most one of this test and the two below
    // adds text, and any other alternative adds none. Unlike in SpawnSource, the scan's MatchState
    // is not printed here.
    if (const auto* scan = std::get_if<model::PopulationScan>(&a.RefSource)) {
      line +=
          printfmt::Sprintf(" slot %d from machine %d matching field %d", a.ReferenceIdx, scan->Entity, scan->MatchField);
    }
    if (std::holds_alternative<model::Sender>(a.RefSource))
      line += printfmt::Sprintf(" slot %d from sender", a.ReferenceIdx);
    if (const auto* via = std::get_if<model::PathToSlot>(&a.RefSource)) {
      line += printfmt::Sprintf(" slot %d from path %s", a.ReferenceIdx, via->Path.Raw);
    }
    out += line + "\n";
  }
}

// Serves both machine and state groups; `owner` is the prefix that tells them apart in the text.
// Conditions and actions share one indent beneath their handler, and each numbers from 0 again.
void ListGroups(const std::vector<model::MessagesAccepted>& groups, const std::string& owner, std::string& out) {
  for (const model::MessagesAccepted& g : groups) {
    out += printfmt::Sprintf("%s group %s (message %d) %s%s\n", owner, g.Message, g.MessageIdx,
                          model::String(g.SelectorKind), g.Synthetic ? " synthetic" : "");
    for (size_t r = 0; r < g.Probabilities.Rows.size(); ++r) {
      const model::ProbabilityDistribution& row = g.Probabilities.Rows[r];
      std::string line = "  row";
      // When age keys are present they run parallel to the rows and are indexed unchecked, so
      // there must be at least one per row. With keys 0 and 5, the second row starts "  row from
      // age 5:".
      if (g.Probabilities.AgeKeys) line += printfmt::Sprintf(" from age %d:", (*g.Probabilities.AgeKeys)[r]);
      for (double p : row) line += printfmt::Sprintf(" %g", p);
      out += line + "\n";
    }
    for (const model::Handler& h : g.Handlers) {
      out += printfmt::Sprintf("  handler %s%s\n", h.Name, h.Synthetic ? " synthetic" : "");
      for (size_t i = 0; i < h.Conditions.size(); ++i) {
        const model::Condition& c = h.Conditions[i];
        out += printfmt::Sprintf("    condition %d %s %s %s\n", static_cast<int64_t>(i), Operand(c.Operand),
                              model::String(c.Operator), Value(c.Threshold));
      }
      ListActions(h.Actions, "    ", out);
    }
  }
}

// Builds the whole text in container order, without sorting: first the messages, then each machine
// with its own groups, followed by each state's groups and events. The numbers printed for
// messages and keys are their vector positions, so inserting one in the middle renumbers those
// after it and shows up as a wider diff.
std::string Listing(const model::Config& cfg) {
  std::string out;
  for (size_t m = 0; m < cfg.MessageNames.size(); ++m) {
    // Names and schemas are parallel vectors: index m must mean the same message in both.
    const model::MessageSchema& schema = cfg.MessageSchemas[m];
    out += printfmt::Sprintf("message %d %s\n", static_cast<int64_t>(m), cfg.MessageNames[m]);
    for (const model::EmitSite& site : schema.Sites) out += "  site " + site.Path.String() + "\n";
    for (size_t k = 0; k < schema.Keys.size(); ++k) {
      const model::PayloadKey& key = schema.Keys[k];
      out += printfmt::Sprintf("  key %d %s %s dim %d%s\n", static_cast<int64_t>(k), key.Name, KindName(key.Kind), key.Dim,
                            key.Total ? " total" : "");
      // These are the sites of this one key, listed apart from the sites of the message as a whole
      // above.
      for (const model::EmitSite& site : key.Sites) out += "    given at " + site.Path.String() + "\n";
    }
  }
  for (const model::StateMachine& machine : cfg.StateMachines) {
    out += "machine " + machine.Name + "\n";
    ListGroups(machine.MessagesAccepted, " ", out);
    for (const model::State& state : machine.States) {
      ListGroups(state.MessagesAccepted, " state " + state.Name, out);
      for (const model::Event& event : state.Events) {
        out += " state " + state.Name + " event " + event.Name + "\n";
        ListActions(event.Actions, "    ", out);
      }
    }
  }
  return out;
}

TEST(MessagesGolden, EveryMessageConstructCompilesAsDerivedByHand) {
  const std::string dir = OT_TESTDATA_DIR;
  const LoadResult r = testing::Compile(ReadFile(dir + "/messages.yaml"), dir);
  // Must come before Config is dereferenced: a finding ends the test here and is shown in the
  // failure, with no listing built.
  ASSERT_EQ(testing::FindingsOf(r), std::vector<testing::Finding>{});
  ot::testing::ExpectGolden(dir + "/messages.golden", Listing(*r.Config));

  // The seed file beside the scenario seeds the hives, and their bare slot forager finds its
  // machine by its name.
  const model::Config& cfg = *r.Config;
  const model::MachineIdx hive = cfg.StateMachineIndex.at("Hive");
  const auto* seeded = std::get_if<model::SeedFromFile>(&cfg.Seeding.at(hive));
  // get_if gives null when the hive's seeding holds another alternative, so this has to stop the
  // test before the rows are read.
  ASSERT_NE(seeded, nullptr);
  EXPECT_EQ(seeded->Rows.size(), 2u);
  // Slot 1 is the second one in Hive, so reordering the machine's slots in the scenario breaks the
  // checks below.
  const model::ReferenceSlot& bare = cfg.StateMachines[static_cast<size_t>(hive)].ReferenceSlots.at(1);
  EXPECT_EQ(bare.Name, "forager");
  // The expected index is looked up by name, so the check still holds when machines are reordered.
  EXPECT_EQ(bare.EntityIdx, cfg.StateMachineIndex.at("Forager"));
}

}  // namespace
}  // namespace ot::load
