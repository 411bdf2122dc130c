// Entities on a small grid with expressions compiled against their machines, for the tests of
// entity expressions, aggregates, brackets and sender reads.
//
//   ExprWorld x("flat");
//   auto [v, outcome] = Expr(*x.Program("score * 2"), x.Ctx(), x.View(), model::ValueTypeEnum::kInt);
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/random/pcg.h"
#include "core/engine/calc/compile.h"
#include "core/engine/calc/run_program.h"
#include "core/engine/model/config.h"
#include "core/engine/model/provenance/config_path.h"
#include "core/engine/runtime/eval/conditions.h"
#include "core/engine/runtime/eval/test_cells.h"
#include "core/engine/store/test_world.h"
#include "core/engine/store/view.h"

namespace ot::eval::testing {

using model::PayloadValue;
using model::ValueTypeEnum;
using store::testing::AddField;

inline PayloadValue Dim(model::DimensionIdx d) { return {.Kind = ValueTypeEnum::kDimension, .D = d}; }

// Persons on a 3 by 3 grid whose centre is a wall. "me" (Person, row 0): score 7, cash 2.5,
// age 6, standing at 0:0 (Person's tracked location "spot"), with a home (House, value 250.5, age 2) and no friend.
// Person has a family b0..b2 and the int and float fields "pick" and "fpick" that a bracket can read. Messages "amount"
// (int) and "rate" (float); `msg` carries 5 and 1.5 from "me".
struct ExprWorld {
  store::testing::TestWorld w;
  model::FieldIdx hAge = AddField(w.house, {.Name = "Age", .IsSystem = true});
  model::FieldIdx b0 = AddField(w.person, {.Name = "b0"});
  model::FieldIdx b1 = AddField(w.person, {.Name = "b1"});
  model::FieldIdx b2 = AddField(w.person, {.Name = "b2"});
  model::FieldIdx pick = AddField(w.person, {.Name = "pick"});
  model::FieldIdx fpick = AddField(w.person, {.Name = "fpick", .ValueType = ValueTypeEnum::kFloat});
  model::Config cfg;
  std::unique_ptr<store::ArchetypeEntityStore> st;
  std::unique_ptr<space::World> world;
  space::Search search;
  ot::random::Pcg rng{2026, 1};
  model::EntityHandle me{}, home{};
  model::Message msg{};

  explicit ExprWorld(std::string_view layout, model::UpdateMode mode = model::UpdateMode::kAsync) {
    w.house.AgeIdx = hAge;
    w.person.Fields[static_cast<size_t>(w.pSpot)].Tracked = true;
    w.person.ReferenceIndex = {{"home", 0}, {"friend", 1}};
    w.person.CollectionIndex = {{"kids", 0}};
    cfg.StateMachines = {w.person, w.house, w.rock};
    cfg.StateMachineIndex = {{"Person", 0}, {"House", 1}, {"Rock", 2}};
    cfg.MessageNames = {"pay"};
    cfg.MessageSchemas = {
        {.Message = 0,
         .Keys = {{.Name = "amount", .Kind = ValueTypeEnum::kInt}, {.Name = "rate", .Kind = ValueTypeEnum::kFloat}}}};
    cfg.Environment = Grid({"...", ".#.", "..."});
    world = space::World::New(cfg.Environment, cfg.StateMachines, nullptr, mode);
    world->Write(kFood, At(0, 0), model::UpdateOp::kSet, Float(1.5));

    st = w.MakeStore(layout);
    me = {0, store::testing::TestWorld::Add(*st, 0, &w.idle, 1)};
    home = {1, store::testing::TestWorld::Add(*st, 1, &w.idle, 1)};
    SetTurn(10);
    const store::ArchetypeView v = View();
    v.SetInt(w.pScore, 7);
    v.SetFloat(w.pCash, 2.5);
    v.SetInt(w.pSpot, At(0, 0).Value());
    v.SetEntryTurn(4);
    st->SetReference(me, 0, home);
    st->Access(home).SetFloat(w.hValue, 250.5);
    st->Access(home).SetEntryTurn(8);
    world->Move(0, spatial::LocationID::Unplaced(), At(0, 0));
    msg = model::Message{.Sender = me, .Payload = {Int(5), Float(1.5)}};
  }

  void SetTurn(int64_t turn) {
    for (int64_t m = 0; m < 3; ++m) st->Archetype(m)->CurrentTurn = turn;
  }

  // Appends an active Person and returns it.
  model::EntityHandle AddPerson(int64_t score, double cash = 0, const model::State* state = nullptr) {
    const model::EntityHandle h{0, store::testing::TestWorld::Add(*st, 0, state != nullptr ? state : &w.idle, 1)};
    st->Access(h).SetInt(w.pScore, score);
    st->Access(h).SetFloat(w.pCash, cash);
    st->Access(h).SetEntryTurn(st->Archetype(0)->CurrentTurn);
    return h;
  }

  store::ArchetypeView View(model::EntityHandle h) const { return st->Access(h); }
  store::ArchetypeView View() const { return View(me); }

  // The evaluation context over both frames `reads`, with the world.
  Context Ctx(const model::Message* message = nullptr, ot::random::Pcg* rand = nullptr,
              model::Reads reads = {.Own = model::Frame::kLive, .Other = model::Frame::kLive}) {
    return Context{.R = st->Frames().Reader(reads),
                   .Space = {.World = world.get(), .Search = &search},
                   .Msg = message,
                   .Rand = rand};
  }

  // `src` compiled as an expression of Person (with the payload keys of "pay" when `handler`).
  std::shared_ptr<const model::ExprProgram> Program(std::string_view src, bool handler = false) const {
    const calc::EventScope ev{.Machine = &cfg.StateMachines[0], .Config = &cfg};
    calc::Scope scope = ev;
    if (handler) {
      calc::HandlerScope h;
      h.Machine = ev.Machine;
      h.Config = ev.Config;
      h.Message = 0;
      h.Schema = &cfg.MessageSchemas[0];
      scope = h;
    }
    Result<model::ExprProgram> p = calc::CompileExpression(src, scope, calc::Want::kWantAnyKind,
                                                           provenance::ConfigPath::Machine("Person").State("Idle"));
    EXPECT_TRUE(p.has_value()) << src << ": " << (p.has_value() ? std::string() : p.error().message());
    if (!p.has_value()) return std::make_shared<const model::ExprProgram>();
    // Kept with its run form, as a loaded scenario's programs are.
    auto program = std::make_shared<const model::ExprProgram>(std::move(*p));
    calc::KeepLowered(*program);
    return program;
  }
};

}  // namespace ot::eval::testing
