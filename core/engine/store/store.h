// Package store: the entities of a run in columns, one archetype per machine, flat or in
// segments of 65,536 rows, with a read snapshot per synchronous turn, typed checked writes
// through views, and frames through which conditions and paths read entities.
//
//   std::vector<const model::StateMachine*> machines = ...;          // the config's, by MachineIdx
//   auto st = store::NewArchetypeEntityStore("segmented", machines, cfg.StateMachineIndex);
//   store::Archetype& shop = *st->Archetype(0);
//   int64_t row = shop.appendRow(open);                              // pending
//   shop.ActiveCount = shop.TotalCount;                              // activated
//   ArchetypeView v = st->Access({0, row});
//   v.WriteField(cash, model::UpdateOp::kAdd, model::ValueTypeEnum::kFloat, {.Kind = kFloat, .F = 5});
//
//   st->SnapshotPartition(partition);                                // a synchronous turn begins
//   store::Frame before = st->Frame(model::Frame::kSnapshot);        // values as the turn began
//   ... writes reach only the live frame ...
//   st->CommitPartition(partition);                                  // both frames live again
//
//   store::Reader r = st->Frames().Reader(condition.Reads);
//   store::Found owner = r.ResolvePathTarget({0, row}, path);
//
//   auto [seeding, partitions] = st->NewCreators(&cfg, run_seed, 2);  // sampling plans built here
//   Result<Created> made = partitions[0].CreateEntity(shop, open, Sampled{.Pending = true});
//   SpawnActivation moved = st->ActivateSpawnedRow(made->Handle);    // visible at once
//   moved.Repoint(event_bindings);                                    // handles held outside
#pragma once

#include "core/engine/store/archetype.h"
#include "core/engine/store/cells.h"
#include "core/engine/store/columns.h"
#include "core/engine/store/creator.h"
#include "core/engine/store/entity_store.h"
#include "core/engine/store/frame.h"
#include "core/engine/store/layout.h"
#include "core/engine/store/view.h"
