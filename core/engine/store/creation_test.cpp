#include "core/engine/store/creator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <utility>

#include "core/engine/store/frame.h"
#include "core/engine/store/test_config.h"

namespace ot::store {
namespace {

using model::EntityHandle;
using model::ValueTypeEnum;
using testing::OneMachine;

TEST(CreateEntity, IdsCountFromOneAndFollowTheLargestSeededId) {
  OneMachine w;
  w.Start();
  const model::FieldIdx id = 0;
  ASSERT_TRUE(w.Create().ok());
  ASSERT_TRUE(w.Create(SeedRow{.Pending = true, .ID = 10}).ok());
  ASSERT_TRUE(w.Create(SeedRow{.Pending = true, .ID = 4}).ok());  // lower: the counter stays
  ASSERT_TRUE(w.Create().ok());
  EXPECT_EQ(w.Int(0, id), 1);
  EXPECT_EQ(w.Int(1, id), 10);
  EXPECT_EQ(w.Int(2, id), 4);
  EXPECT_EQ(w.Int(3, id), 11);
}

TEST(CreateEntity, AnEmptyInputOrAMissingInitialiserFailsBeforeAppendingARow) {
  OneMachine w;
  const model::FieldIdx score = testing::AddField(w.M(), {.Name = "score"});
  w.M().InitExprFields = {score};
  w.Start();
  Result<Created> empty = w.Create(CreateInput{});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(),
            "creating M entity: create input is nil or a pointer: pass a Sampled, SeedRow or Imported value");
  for (const CreateInput& in : {CreateInput{Sampled{}}, CreateInput{SeedRow{}}}) {
    Result<Created> made = w.Create(in);
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().message(),
              "creating M entity: the machine has init expressions, but this creator has no evaluator for them "
              "(Creator.SetFieldInit)");
  }
  EXPECT_EQ(w.A().TotalCount, 0);
  EXPECT_EQ(w.A().NextID(), 0);
  // An imported entity runs no init expressions, so it needs no initialiser.
  EXPECT_TRUE(w.Create(Imported{.ID = 3}).ok());
}

TEST(CreateEntity, InitExpressionsSkipFieldsThatAnOverrideOrASeedValueNames) {
  OneMachine w;
  const model::FieldIdx a = testing::AddField(w.M(), {.Name = "a"});
  const model::FieldIdx b = testing::AddField(w.M(), {.Name = "b"});
  const model::FieldIdx c = testing::AddField(w.M(), {.Name = "c"});
  w.M().InitExprFields = {a, b, c};
  Creator& creator = w.Start();
  creator.SetFieldInit([](ArchetypeView v, model::FieldIdx f, random::Pcg&) { v.SetInt(f, 100 + f); });
  ASSERT_TRUE(w.Create(Sampled{.Overrides = {{.Field = a, .Value = {.Kind = ValueTypeEnum::kInt, .I = 1}}}}).ok());
  ASSERT_TRUE(w.Create(SeedRow{.Values = {{.Field = b, .Int = 2}}}).ok());
  EXPECT_EQ(w.Int(0, a), 1);
  EXPECT_EQ(w.Int(0, b), 100 + b);
  EXPECT_EQ(w.Int(1, a), 100 + a);
  EXPECT_EQ(w.Int(1, b), 2);
  EXPECT_EQ(w.Int(1, c), 100 + c);
}

// A birth by plan makes the row a Sampled creation with the same overrides makes: the next id,
// the overrides, and the init expressions of the fields they do not set, drawn in turn.
TEST(CreateBirth, MakesTheRowThatTheSameSampledCreationMakes) {
  OneMachine w;
  const model::FieldIdx energy = testing::AddField(w.M(), {.Name = "energy"});
  const model::FieldIdx pos = testing::AddField(w.M(), {.Name = "pos"});
  w.M().InitExprFields = {energy, pos};
  Creator& creator = w.Start();
  creator.SetFieldInit([](ArchetypeView v, model::FieldIdx f, random::Pcg& rand) {
    v.SetInt(f, static_cast<int64_t>(rand.Uint64() % 1000));
  });
  const model::State* none = nullptr;
  const std::vector<FieldOverride> halfEnergy = {{.Field = energy, .Value = {.Kind = ValueTypeEnum::kInt, .I = 5}}};
  const BirthPlan plan = creator.PlanBirth(w.M(), none, std::vector<model::FieldIdx>{energy});
  ASSERT_FALSE(plan.general);
  EXPECT_EQ(plan.initFields, std::vector<model::FieldIdx>{pos});

  // The same creations on a second store from the same seed, through CreateEntity.
  OneMachine v;
  testing::AddField(v.M(), {.Name = "energy"});
  testing::AddField(v.M(), {.Name = "pos"});
  v.M().InitExprFields = {energy, pos};
  Creator& general = v.Start();
  general.SetFieldInit([](ArchetypeView view, model::FieldIdx f, random::Pcg& rand) {
    view.SetInt(f, static_cast<int64_t>(rand.Uint64() % 1000));
  });
  for (int i = 0; i < 3; ++i) {
    const Created born = creator.CreateBirth(plan, Sampled{.Pending = true, .Overrides = halfEnergy});
    ASSERT_TRUE(general.CreateEntity(v.M(), none, Sampled{.Pending = true, .Overrides = halfEnergy}).ok());
    EXPECT_EQ(born.Handle, (EntityHandle{0, i}));
    for (const model::FieldIdx f : {model::FieldIdx{0}, energy, pos}) {
      EXPECT_EQ(w.Int(i, f), v.Int(i, f)) << "row " << i << " field " << f;
    }
  }
  EXPECT_EQ(w.A().TotalCount, 3);
  EXPECT_EQ(w.A().ActiveCount, 0) << "births are pending";
  // A machine whose fields are sampled, or a creator without an initialiser, creates generally.
  OneMachine bare;
  bare.M().InitExprFields = {testing::AddField(bare.M(), {.Name = "x"})};
  EXPECT_TRUE(bare.Start().PlanBirth(bare.M(), none, {}).general);
}

// Births made together are the rows the same births made one by one are, in both layouts,
// also when the columns grow under them: ids, cells of every kind, the passive flag and the
// counts, and the field cell table that expression reads go through.
TEST(CreateBirths, MakeTheRowsOfAsManySingleBirths) {
  const model::State gone{.Name = "Gone", .Index = 1, .PassiveOnEntry = true};
  const auto build = [](OneMachine& w) {
    testing::AddField(w.M(), {.Name = "score", .InitInt = 7});
    testing::AddField(w.M(), {.Name = "cash", .ValueType = ValueTypeEnum::kFloat, .InitFloat = 2.5});
    testing::AddField(w.M(), {.Name = "colour", .ValueType = ValueTypeEnum::kDimension, .InitDim = 1});
  };
  for (const char* layout : testing::kLayouts) {
    SCOPED_TRACE(layout);
    OneMachine together;
    OneMachine single;
    build(together);
    build(single);
    Creator& many = together.Start(layout);
    Creator& one = single.Start(layout);
    const BirthPlan plan = many.PlanBirth(together.M(), &gone, {});
    const BirthPlan onePlan = one.PlanBirth(single.M(), &gone, {});
    ASSERT_FALSE(plan.general);
    // A first row, so that the births together grow columns that hold cells already.
    ASSERT_TRUE(together.Create().ok());
    ASSERT_TRUE(single.Create().ok());
    constexpr int64_t kBirths = 300;
    many.CreateBirths(plan, kBirths);
    for (int64_t i = 0; i < kBirths; ++i) one.CreateBirth(onePlan, Sampled{.Pending = true});
    Archetype& a = together.A();
    Archetype& b = single.A();
    ASSERT_EQ(a.TotalCount, b.TotalCount);
    EXPECT_EQ(a.ActiveCount, 0) << "births are pending";
    EXPECT_EQ(a.PassiveCount, b.PassiveCount);
    EXPECT_EQ(a.NextID(), b.NextID());
    const std::vector<model::ExprField> fields = {{.Field = 0}, {.Field = 1}, {.Field = 2}};
    for (int64_t row = 0; row < a.TotalCount; ++row) {
      for (const model::FieldIdx f : {0, 1}) EXPECT_EQ(together.Int(row, f), single.Int(row, f)) << row;
      EXPECT_EQ(together.Float(row, 2), single.Float(row, 2)) << row;
      EXPECT_EQ(together.Dim(row, 3), single.Dim(row, 3)) << row;
      EXPECT_EQ(a.PassiveAt(row), b.PassiveAt(row)) << row;
      EXPECT_EQ(a.stateAt(row), b.stateAt(row)) << row;
      std::array<uint64_t, 3> regs{};
      std::array<uint64_t, 3> want{};
      RowCells(&a, &together.M().FieldMapping, row).Registers(fields, regs.data());
      RowCells(&b, &single.M().FieldMapping, row).Registers(fields, want.data());
      EXPECT_EQ(regs, want) << row;
    }
  }
}

TEST(CreateEntity, ANonPendingCreationActivatesTheRowsPendingBeforeIt) {
  OneMachine w;
  w.Start();
  ASSERT_TRUE(w.Create().ok());
  ASSERT_TRUE(w.Create().ok());
  EXPECT_EQ(w.A().ActiveCount, 0);
  ASSERT_TRUE(w.Create(Sampled{.Pending = false}).ok());
  EXPECT_EQ(w.A().ActiveCount, 3);
}

// A failed creation that opened a new segment takes the segment away again; in a kept
// segment it takes back the passive count its row added.
TEST(CreateEntity, AFailedCreationLeavesTheCountsAndSegmentsAsTheyWere) {
  OneMachine w;
  w.AddTaxonomyField(w.Taxonomy({.Name = "t", .Options = {"ghost"}, .Values = {"a"}}));  // every draw fails
  model::State gone{.Name = "Gone", .Index = 0, .PassiveOnEntry = true};
  Creator& creator = w.Start("segmented");
  Archetype& a = w.A();
  for (int64_t i = 0; i < segSize; ++i) a.appendRow(&gone);
  ASSERT_FALSE(creator.CreateEntity(w.M(), &gone, Sampled{.Pending = true}).ok());
  EXPECT_EQ(a.TotalCount, segSize);
  EXPECT_EQ(a.PassiveCount, segSize);
  EXPECT_EQ(a.SegmentCount(), 1);
  EXPECT_EQ(a.SegMeta[0].passiveCount, segSize);

  a.appendRow(&gone);
  ASSERT_FALSE(creator.CreateEntity(w.M(), &gone, Sampled{.Pending = true}).ok());
  EXPECT_EQ(a.TotalCount, segSize + 1);
  EXPECT_EQ(a.PassiveCount, segSize + 1);
  EXPECT_EQ(a.SegmentCount(), 2);
  EXPECT_EQ(a.SegMeta[1].passiveCount, 1);
  EXPECT_EQ(a.NextID(), 0);
}

TEST(CreateEntity, InheritedFieldsComeFromTheFirstReadableReference) {
  OneMachine w;
  w.cfg.StateMachines.push_back(model::StateMachine{.Name = "Parent"});
  w.cfg.StateMachineIndex["Parent"] = 1;
  model::StateMachine& parent = w.cfg.StateMachines[1];
  testing::AddField(parent, {.Name = "ID"});
  const model::FieldIdx parentCash = testing::AddField(parent, {.Name = "cash", .ValueType = ValueTypeEnum::kFloat});
  w.M().ReferenceSlots = {{.Name = "first", .EntityIdx = 1}, {.Name = "second", .EntityIdx = 1}};
  const model::FieldIdx cash =
      testing::AddField(w.M(), {.Name = "cash", .ValueType = ValueTypeEnum::kFloat, .Func = "inherit"});
  Creator& creator = w.Start();
  // Two parents: one active (cash 5), one pending (cash 9), readable only in the live frame.
  Result<Created> p0 = creator.CreateEntity(parent, nullptr, Sampled{.Pending = false});
  Result<Created> p1 = creator.CreateEntity(parent, nullptr, Sampled{.Pending = true});
  ASSERT_TRUE(p0.ok() && p1.ok());
  p0->View.SetFloat(parentCash, 5);
  p1->View.SetFloat(parentCash, 9);
  w.st->SnapshotPartition(std::vector<model::MachineIdx>{0, 1});
  // The first slot's target is pending, so not in the snapshot: the second slot gives the value.
  ASSERT_TRUE(w.Create(Sampled{.Refs = {p1->Handle, p0->Handle}, .RefsFrame = model::Frame::kSnapshot}).ok());
  // Bound to the live frame, the first slot's target is readable.
  ASSERT_TRUE(w.Create(Sampled{.Refs = {p1->Handle, p0->Handle}, .Bound = {true}}).ok());
  w.st->CommitPartition(std::vector<model::MachineIdx>{0, 1});
  EXPECT_EQ(w.Float(0, cash), 5);
  EXPECT_EQ(w.Float(1, cash), 9);
  EXPECT_EQ(w.A().refAt(0, 0), p1->Handle);
  EXPECT_EQ(w.A().refAt(1, 0), p0->Handle);
}

// A creation lands in the archetype of the machine it names, whether the machine is an element
// of the config the store was built over or of another copy of it, where the same position may
// hold another machine.
TEST(CreateEntity, FindsTheArchetypeOfTheNamedMachine) {
  model::Config built;
  for (const char* name : {"A", "B"}) {
    built.StateMachineIndex[name] = static_cast<model::MachineIdx>(built.StateMachines.size());
    built.StateMachines.push_back(model::StateMachine{.Name = name});
    testing::AddField(built.StateMachines.back(), {.Name = "ID", .IsSystem = true});
  }
  model::Config reordered = built;  // a copy with its machines the other way round
  std::swap(reordered.StateMachines[0], reordered.StateMachines[1]);
  const struct {
    const char* name;
    const model::Config* creators;  // the config the creators are made from
    size_t position;                // the machine's position in that config
  } cases[] = {
      {"the store's own config", &built, 1},
      {"a copy with the machines reordered", &reordered, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<ArchetypeEntityStore> st = testing::StoreFor(built, "flat");
    Creators creators = st->NewCreators(c.creators, 7, 1);
    const model::StateMachine& b = c.creators->StateMachines[c.position];
    ASSERT_EQ(b.Name, "B");
    Result<Created> made = creators.SeedPhase.CreateEntity(b, nullptr, Sampled{.Pending = true});
    ASSERT_TRUE(made.ok()) << made.error().message();
    EXPECT_EQ(made->Handle, (EntityHandle{1, 0}));
    EXPECT_EQ(st->Archetype(0)->TotalCount, 0);
    EXPECT_EQ(st->Archetype(1)->TotalCount, 1);
  }
}

TEST(NewCreatorsDeathTest, ASecondCallStopsTheProgram) {
  OneMachine w;
  w.Start();
  EXPECT_DEATH(w.st->NewCreators(&w.cfg, 1, 1), "store.NewCreators: this store's creators were already minted");
}

}  // namespace
}  // namespace ot::store
