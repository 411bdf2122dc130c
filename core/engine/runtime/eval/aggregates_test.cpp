// Aggregates over reference slots and collections, the family member a bracket names, and
// reads of a message sender's fields.
#include "core/engine/runtime/eval/aggregates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/engine/runtime/eval/expr_test_world.h"

namespace ot::eval {
namespace {

using calc::Outcome;
using model::Aggregate;
using model::AggregateOp;
using model::ExprValue;
using model::Operator;
using model::PayloadValue;
using model::ValueTypeEnum;
using testing::ExprWorld;
using testing::Float;
using testing::Int;

// The frames that most readers here use: the row's own fields and other rows' fields are both read
// live. The tests about snapshots build their own Reads, with one side set to kSnapshot.
constexpr model::Reads kLive{.Own = model::Frame::kLive, .Other = model::Frame::kLive};
constexpr double kInf = std::numeric_limits<double>::infinity();

ExprValue I(int64_t v) { return {.Float = false, .I = v}; }
ExprValue F(double v) { return {.Float = true, .F = v}; }

// "me" with three kids (scores 3, 7, 5; cash 2.5, -1, 4; the last one in state Gone) and an
// empty second Person whose kids collection is empty.
struct Family : ExprWorld {
  model::EntityHandle kids[3];
  model::EntityHandle lonely;

  // The turn is set to 20 before anyone is added, and the first kid's entry turn is then moved
  // back to 12, which gives the age 20 - 12 = 8. The "sum of ages" case expects 8 in total, so it
  // relies on the other two kids counting as age 0.
  explicit Family(std::string_view layout) : ExprWorld(layout) {
    SetTurn(20);
    kids[0] = AddPerson(3, 2.5);
    kids[1] = AddPerson(7, -1);
    kids[2] = AddPerson(5, 4, &w.gone);
    lonely = AddPerson(1);
    // Collection 0 is the one OverKids() names. Nothing is appended for `lonely`, which gives the
    // cases "of none" an owner that exists but has no members.
    for (const model::EntityHandle& k : kids) st->AppendToCollection(me, 0, k);
    st->Access(kids[0]).SetEntryTurn(12);  // age 8
  }

  std::pair<ExprValue, Outcome> Fold(const Aggregate& agg, model::EntityHandle owner, Faults& faults) {
    return FoldAggregate(agg, owner, st->Frames().Reader(kLive), {.World = world.get(), .Search = &search}, faults);
  }
  // For tests that look at the value or the outcome alone: it folds over "me", and any faults
  // recorded are dropped with the local Faults.
  std::pair<ExprValue, Outcome> Fold(const Aggregate& agg) {
    Faults faults;
    return Fold(agg, me, faults);
  }
};

// The field -1 names no child field, which is enough for a count. `isFloat` has to agree with the
// field's kind: the calls pass true with pCash and leave it false with pScore and pAge.
Aggregate OverKids(AggregateOp op, model::FieldIdx field = -1, bool isFloat = false) {
  return Aggregate{.Op = op, .CollectionIdx = 0, .ChildField = field, .ChildFloat = isFloat};
}

// The parameter is the name of a store layout, handed to Family, so the same expectations must
// hold however the rows are laid out.
class AggregatesTest : public ::testing::TestWithParam<const char*> {};

TEST_P(AggregatesTest, FoldsOverACollection) {
  Family x(GetParam());
  const model::FieldIdx score = x.w.pScore;
  const model::FieldIdx cash = x.w.pCash;
  struct Case {
    std::string name;
    Aggregate agg;
    model::EntityHandle owner;
    ExprValue want;
    Outcome outcome = Outcome::kOK;
  };
  // The kid in state Gone is still a member: the count is 3 and the cash sum is 2.5 - 1 + 4 = 5.5.
  // An empty collection has a count and a sum, both 0 in the sum's own kind, but no greatest or
  // least member, so max and min answer kNoValue rather than a made-up 0.
  const Case cases[] = {
      {"count", OverKids(AggregateOp::kCount), x.me, I(3)},
      {"sum int", OverKids(AggregateOp::kSum, score), x.me, I(15)},
      {"max int", OverKids(AggregateOp::kMax, score), x.me, I(7)},
      {"min int", OverKids(AggregateOp::kMin, score), x.me, I(3)},
      {"sum float", OverKids(AggregateOp::kSum, cash, true), x.me, F(5.5)},
      {"max float", OverKids(AggregateOp::kMax, cash, true), x.me, F(4)},
      {"min float", OverKids(AggregateOp::kMin, cash, true), x.me, F(-1)},
      {"sum of ages", OverKids(AggregateOp::kSum, x.w.pAge), x.me, I(8)},
      {"count of none", OverKids(AggregateOp::kCount), x.lonely, I(0)},
      {"sum int of none", OverKids(AggregateOp::kSum, score), x.lonely, I(0)},
      {"sum float of none", OverKids(AggregateOp::kSum, cash, true), x.lonely, F(0)},
      {"max of none", OverKids(AggregateOp::kMax, score), x.lonely, {}, Outcome::kNoValue},
      {"min of none", OverKids(AggregateOp::kMin, cash, true), x.lonely, {}, Outcome::kNoValue},
      {"no operation", OverKids(AggregateOp::kNone, score), x.me, {}, Outcome::kNoValue},
  };
  for (const Case& c : cases) {
    Faults faults;
    auto [got, outcome] = x.Fold(c.agg, c.owner, faults);
    EXPECT_EQ(outcome, c.outcome) << c.name << ": " << calc::String(outcome);
    EXPECT_EQ(got.Float, c.want.Float) << c.name;
    EXPECT_EQ(got.I, c.want.I) << c.name;
    EXPECT_EQ(got.F, c.want.F) << c.name;
    // Holds for the kNoValue cases too: having no value is an outcome, not a recorded fault.
    EXPECT_TRUE(faults.Counts().empty()) << c.name;
  }
}

TEST_P(AggregatesTest, OverflowAndNonFiniteMembersAreFaults) {
  Family x(GetParam());
  // 2^62 fits easily, but two of them make 2^63, one more than the largest int64. The max over the
  // same members only compares them, so it still answers.
  const int64_t big = int64_t{1} << 62;
  x.View(x.kids[0]).SetInt(x.w.pScore, big);
  x.View(x.kids[1]).SetInt(x.w.pScore, big);
  EXPECT_EQ(x.Fold(OverKids(AggregateOp::kSum, x.w.pScore)).second, Outcome::kOverflow);
  EXPECT_EQ(x.Fold(OverKids(AggregateOp::kMax, x.w.pScore)).first.I, big);

  // One infinite member spoils even the min, where -1 would have won: members are checked as they
  // are read, not just the final result. The count below names the same field and still answers 3,
  // since it needs no member's value.
  x.View(x.kids[2]).SetFloat(x.w.pCash, kInf);
  for (AggregateOp op : {AggregateOp::kSum, AggregateOp::kMax, AggregateOp::kMin}) {
    EXPECT_EQ(x.Fold(OverKids(op, x.w.pCash, true)).second, Outcome::kNonFinite) << model::String(op);
  }
  EXPECT_EQ(x.Fold(OverKids(AggregateOp::kCount, x.w.pCash, true)).first.I, 3);
  // Finite members whose sum is not finite.
  x.View(x.kids[0]).SetFloat(x.w.pCash, std::numeric_limits<double>::max());
  x.View(x.kids[1]).SetFloat(x.w.pCash, std::numeric_limits<double>::max());
  // Replaces the infinity set earlier, so that the kNonFinite expected next can come only from
  // adding the two largest doubles.
  x.View(x.kids[2]).SetFloat(x.w.pCash, 0);
  EXPECT_EQ(x.Fold(OverKids(AggregateOp::kSum, x.w.pCash, true)).second, Outcome::kNonFinite);
}

TEST_P(AggregatesTest, FoldsOverReferenceSlotsSkippingUnsetOnes) {
  Family x(GetParam());
  // Slot 1 is listed twice on purpose. While it is unset, the sum is that of no members, 0 with
  // kOK; once it refers to the kid with score 7, the sum is 7 + 7 = 14.
  const Aggregate friends{.Op = AggregateOp::kSum, .Slots = {1, 1}, .ChildField = x.w.pScore};
  auto [unset, outcome] = x.Fold(friends);
  EXPECT_EQ(outcome, Outcome::kOK);
  EXPECT_EQ(unset.I, 0) << "the friend slot is unset";
  x.st->SetReference(x.me, 1, x.kids[1]);
  EXPECT_EQ(x.Fold(friends).first.I, 14);  // the slot listed twice counts twice
  // This test sets slot 1 alone, so the expected 2 relies on the world's setup having filled slot
  // 0.
  const Aggregate count{.Op = AggregateOp::kCount, .Slots = {0, 1}};
  EXPECT_EQ(x.Fold(count).first.I, 2);
}

TEST_P(AggregatesTest, WherePredicates) {
  Family x(GetParam());
  using model::WherePredicate;
  // Counts the kids that pass `where`. The predicates are taken by value and moved into a fresh
  // aggregate, so cases share nothing but the world.
  const auto countWhere = [&](std::vector<WherePredicate> where, Faults& faults) {
    Aggregate agg = OverKids(AggregateOp::kCount);
    agg.Where = std::move(where);
    return x.Fold(agg, x.me, faults).first.I;
  };
  const auto expr = [&](std::string_view src) { return model::Expr{x.Program(src)}; };
  // Divides by zero for the kid with score 7. It is kept in a variable because the expected fault
  // is keyed by the address of this very program.
  const auto divide = expr("score / (score - 7)");
  struct Case {
    std::string name;
    std::vector<WherePredicate> where;
    int64_t want;
    // How often the division by zero is expected; 0 means that no fault of any sort may be
    // recorded.
    int64_t faults = 0;
  };
  // A predicate that gets no value fails its member, whatever the operator: the expression without
  // a program is compared with kIsNot 0 and still matches nobody. The faulting expression passes
  // the kids with scores 3 and 5 (3 / -4 and 5 / -2 are not 0), while the kid with score 7 is left
  // out and recorded as one fault.
  const Case cases[] = {
      {"field", {{model::FieldRead{x.w.pScore}, Operator::kAtLeast, Int(5)}}, 2},
      {"float field", {{model::FieldRead{x.w.pCash}, Operator::kAtMost, Float(2.5)}}, 2},
      {"field of no threshold kind", {{model::FieldRead{x.w.pScore}, Operator::kAtLeast, PayloadValue{}}}, 0},
      {"age", {{model::AgeRead{}, Operator::kIs, Int(8)}}, 1},
      {"state", {{model::StateRead{}, Operator::kIsNot, Int(x.w.gone.Index)}}, 2},
      {"all must hold",
       {{model::FieldRead{x.w.pScore}, Operator::kAtLeast, Int(5)}, {model::StateRead{}, Operator::kIs, Int(0)}},
       1},
      {"expression", {{expr("score * 2"), Operator::kAtLeast, Int(10)}}, 2},
      {"expression compared as a float", {{expr("score + 0.5"), Operator::kIs, Float(5.5)}}, 1},
      // No random stream in a where predicate: every member fails, and nothing is a fault.
      {"expression drawing a random number", {{expr("random()"), Operator::kAtLeast, Float(0)}}, 0},
      {"expression with a fault", {{divide, Operator::kIsNot, Float(0)}}, 2, 1},
      {"expression of no program", {{model::Expr{}, Operator::kIsNot, Int(0)}}, 0},
  };
  for (const Case& c : cases) {
    Faults faults;
    EXPECT_EQ(countWhere(c.where, faults), c.want) << c.name;
    std::map<FaultKey, int64_t> want;
    if (c.faults > 0) {
      // The whole drained map is compared, so the machine, surface, site and outcome of the fault
      // must match as well as its count, and an extra entry fails the case.
      want[{.Machine = 0,
            .Surface = Surface::kCondition,
            .Site = divide.Program.get(),
            .Outcome = Outcome::kDivideByZero}] = c.faults;
    }
    EXPECT_EQ(faults.Drain(), want) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, AggregatesTest, ::testing::ValuesIn(store::testing::kLayouts),
                         store::testing::LayoutName);

// The field is FamilyBaseIdx plus the index, when the index lies in 0 .. FamilySize - 1. Two kinds
// of failure are told apart: an index that names no member gives -1 with kOK, while a source that
// cannot be read gives -1 with an outcome that says why.
TEST(ResolveBracketIdx, BySourceAndIndex) {
  ExprWorld x("flat");
  const store::ArchetypeView me = x.View();
  const model::EntityHandle house = x.home;
  const model::BracketExpr self{
      .FamilyBaseIdx = x.b0, .FamilySize = 3, .Source = model::BracketSource::kFromSelf, .SourceIdx = x.pick};
  const model::BracketExpr selfFloat{
      .FamilyBaseIdx = x.b0, .FamilySize = 3, .Source = model::BracketSource::kFromSelf, .SourceIdx = x.fpick};
  const model::BracketExpr selfDim{
      .FamilyBaseIdx = x.b0, .FamilySize = 3, .Source = model::BracketSource::kFromSelf, .SourceIdx = x.w.pColour};
  const model::BracketExpr payload{.FamilyBaseIdx = x.b0,
                                   .FamilySize = 3,
                                   .Source = model::BracketSource::kFromPayload,
                                   .Payload = {.Slot = 0, .Kind = ValueTypeEnum::kInt}};
  // SenderSourceIdx is a list by the sender's machine. It has one entry here, so a Person sender
  // finds its field and the house, of another machine, finds none.
  const model::BracketExpr sender{
      .FamilyBaseIdx = x.b0, .FamilySize = 3, .Source = model::BracketSource::kFromSender, .SenderSourceIdx = {x.pick}};
  // A source value outside the handled ones must fall through to "no member" with kOK, even though
  // the copied SourceIdx could be read.
  model::BracketExpr unknown = self;
  unknown.Source = static_cast<model::BracketSource>(9);

  const model::Message two{.Sender = x.me, .Payload = {Int(2)}};
  const model::Message wrongKind{.Sender = x.me, .Payload = {Float(2)}};
  const model::Message absent{.Sender = x.me, .Payload = {PayloadValue{}}};
  const model::Message fromHouse{.Sender = house, .Payload = {Int(2)}};
  // Row 99 of machine 0 does not exist, so the machine has an entry in the list but there is no
  // row to read.
  const model::Message fromNobody{.Sender = {0, 99}, .Payload = {Int(2)}};
  struct Case {
    std::string name;
    const model::BracketExpr* bracket;
    int64_t pick = 0;
    double fpick = 0;
    const model::Message* msg = nullptr;
    model::FieldIdx want;
    Outcome outcome = Outcome::kOK;
  };
  // Truncation comes before the range check: 2.9 becomes 2, and -0.9 becomes 0 and names the first
  // member, whereas the int -1 names none. NaN and 1e300 have no int64 value, so they must be
  // refused before any conversion.
  const Case cases[] = {
      {"own int", &self, 1, 0, nullptr, x.b1},
      {"own float truncates toward zero", &selfFloat, 0, 2.9, nullptr, x.b2},
      {"own float -0.9 truncates to 0", &selfFloat, 0, -0.9, nullptr, x.b0},
      {"own float NaN", &selfFloat, 0, std::nan(""), nullptr, -1},
      {"own float beyond 64 bits", &selfFloat, 0, 1e300, nullptr, -1},
      {"a dimension names the first member", &selfDim, 0, 0, nullptr, x.b0},
      {"index -1", &self, -1, 0, nullptr, -1},
      {"index of the family's size", &self, 3, 0, nullptr, -1},
      {"payload", &payload, 0, 0, &two, x.b2},
      {"payload of no message", &payload, 0, 0, nullptr, -1, Outcome::kMissingPayload},
      {"payload of another kind", &payload, 0, 0, &wrongKind, -1, Outcome::kNarrowing},
      {"payload value absent", &payload, 0, 0, &absent, -1, Outcome::kMissingPayload},
      {"sender", &sender, 2, 0, &x.msg, x.b2},
      {"sender without the field", &sender, 2, 0, &fromHouse, -1, Outcome::kUnresolvedPath},
      {"sender unreachable", &sender, 2, 0, &fromNobody, -1, Outcome::kUnresolvedPath},
      {"sender of no message", &sender, 2, 0, nullptr, -1, Outcome::kUnresolvedPath},
      {"unknown source", &unknown, 1, 0, nullptr, -1},
  };
  for (const Case& c : cases) {
    // Both fields are written for each case, so that no index is left over from the one before.
    // The "sender" case reads the same row through x.msg.
    me.SetInt(x.pick, c.pick);
    me.SetFloat(x.fpick, c.fpick);
    auto [field, outcome] = ResolveBracketIdx(x.st->Frames().Reader(kLive), me, *c.bracket, c.msg);
    EXPECT_EQ(field, c.want) << c.name;
    EXPECT_EQ(outcome, c.outcome) << c.name << ": " << calc::String(outcome);
  }
}

// A row the Own frame does not hold names no member, and nothing is read.
TEST(ResolveBracketIdx, OwnSourceOfARowOutsideTheOwnFrame) {
  ExprWorld x("segmented");
  const model::MachineIdx machines[] = {0, 1};
  // The snapshot has to be taken before the Person is added: that order is what leaves the new row
  // out of it.
  x.st->SnapshotPartition(machines);
  const model::EntityHandle fresh = x.AddPerson(1);
  const model::BracketExpr self{
      .FamilyBaseIdx = x.b0, .FamilySize = 3, .Source = model::BracketSource::kFromSelf, .SourceIdx = x.pick};
  const store::Reader snapshot = x.st->Frames().Reader({.Own = model::Frame::kSnapshot, .Other = model::Frame::kLive});
  EXPECT_EQ(ResolveBracketIdx(snapshot, x.View(fresh), self, nullptr),
            std::make_pair(model::FieldIdx{-1}, Outcome::kUnresolvedPath));
  // The same view resolves through a live reader, so the reader's Own frame decides, not the view.
  // The new row's index field was never written and reads 0, hence the first member.
  EXPECT_EQ(ResolveBracketIdx(x.st->Frames().Reader(kLive), x.View(fresh), self, nullptr),
            std::make_pair(x.b0, Outcome::kOK));
}

TEST(ReadSender, ReadsTheSendersFieldInTheOtherFrame) {
  ExprWorld x("segmented");
  // One field for each machine, in machine order: cash for a Person, hValue for the house. An
  // entry of -1, as in `noField` below, means that the machine has no such field.
  const model::SenderRead read{.Fields = {x.w.pCash, x.w.hValue}};
  const model::Message fromHouse{.Sender = x.home};
  const model::Message fromRock{.Sender = {2, 0}};  // Rock is beyond the list and has no row
  const model::Message fromNobody{.Sender = {}};
  const store::Reader live = x.st->Frames().Reader(kLive);
  EXPECT_EQ(ReadSender(live, &x.msg, read), std::make_pair(Float(2.5), Outcome::kOK));
  EXPECT_EQ(ReadSender(live, &fromHouse, read), std::make_pair(Float(250.5), Outcome::kOK));
  EXPECT_EQ(ReadSender(live, &fromRock, read).second, Outcome::kUnresolvedPath);
  EXPECT_EQ(ReadSender(live, &fromNobody, read).second, Outcome::kUnresolvedPath);
  EXPECT_EQ(ReadSender(live, nullptr, read).second, Outcome::kUnresolvedPath);
  const model::SenderRead noField{.Fields = {-1, x.w.hValue}};
  EXPECT_EQ(ReadSender(live, &x.msg, noField).second, Outcome::kUnresolvedPath);

  // A sender appended after the snapshot is not reachable in it.
  const model::MachineIdx machines[] = {0, 1};
  // Taken before the next sender is added, so that this sender has a live row but none in the
  // snapshot.
  x.st->SnapshotPartition(machines);
  const model::Message fromNew{.Sender = x.AddPerson(1, 9)};
  // `live` was made before this row was appended and still finds it, so a live reader follows the
  // store as it grows.
  EXPECT_EQ(ReadSender(live, &fromNew, read), std::make_pair(Float(9), Outcome::kOK));
  // Own stays live and only Other is the snapshot, which shows that a sender is looked up in the
  // Other frame.
  const store::Reader snapshot = x.st->Frames().Reader({.Own = model::Frame::kLive, .Other = model::Frame::kSnapshot});
  EXPECT_EQ(ReadSender(snapshot, &fromNew, read).second, Outcome::kUnresolvedPath);
}

}  // namespace
}  // namespace ot::eval
