// Entity creation: the creators of a run and the three kinds of input they create entities
// from.
//
//   auto [seeding, partitions] = st->NewCreators(cfg, run_seed, 2);   // once per store
//   seeding.SetFieldInit(evaluate_init);                               // when machines have init exprs
//   auto made = seeding.CreateEntity(shop, &shop.States[shop.InitState], Sampled{.Pending = true});
//   if (!made.ok()) return made.error();    // "creating Shop entity: ..."; nothing was left behind
//   model::EntityHandle h = made->Handle;
//
// A creator belongs to one task: the seed creator to seeding, before the partitions start;
// creator p to partition p's task. Its sampler is its own, so its draws repeat from the run
// seed. A failed creation leaves the store as it was: no row, and the id given back.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "base/errors/error.h"
#include "base/random/pcg.h"
#include "core/engine/model/config.h"
#include "core/engine/model/message.h"
#include "core/engine/model/reads.h"
#include "core/engine/model/seeding.h"
#include "core/engine/model/value.h"
#include "core/engine/store/sampler.h"
#include "core/engine/store/view.h"

namespace ot::store {

struct Archetype;
class ArchetypeEntityStore;
struct inputParts;  // the parts of an input that creation acts on (creation.cpp)
class EntityStore;

// Evaluates a field's init expression for the row and writes the field.
using FieldInit = std::function<void(ArchetypeView view, model::FieldIdx field, random::Pcg& rand)>;

// A field value given by the creating action; written as a set before sampling.
struct FieldOverride {
  model::FieldIdx Field = 0;
  model::PayloadValue Value{};
};

// A new entity whose drawn fields are sampled and whose init expressions run.
struct Sampled {
  std::vector<model::EntityHandle> Refs{};           // one per reference slot; {-1, 0} for none
  model::Frame RefsFrame = model::Frame::kSnapshot;  // where referenced entities are read
  std::vector<uint8_t> Bound{};                      // per slot: 1 reads that target live instead
  bool Pending = false;
  std::vector<FieldOverride> Overrides{};
};

// A new entity from a seed-file row: its id and values; init expressions run for the rest.
struct SeedRow {
  bool Pending = false;
  model::EntityID ID = 0;  // 0 for none
  std::vector<model::SeedValue> Values{};
};

// An entity restored as it was: neither sampling nor init expressions run.
struct Imported {
  std::vector<model::EntityHandle> Refs{};  // read in the live frame
  bool Pending = false;
  model::EntityID ID = 0;
};

// Exactly one of the three inputs; the empty alternative is refused.
using CreateInput = std::variant<std::monostate, Sampled, SeedRow, Imported>;

// What a successful creation made.
struct Created {
  model::EntityHandle Handle{};
  ArchetypeView View{};
};

// What every birth of one spawn shares, worked out once by Creator::PlanBirth: the archetype,
// the initial state and the init expressions that run, so that a birth repeats none of those
// lookups.
struct BirthPlan {
  Archetype* arch = nullptr;
  const model::State* state = nullptr;
  std::vector<model::FieldIdx> initFields{};  // the machine's init-expression fields the spawn does not set
  // The machine samples fields (which may fail), or has init expressions this creator cannot
  // evaluate: its births go through CreateEntity.
  bool general = false;
};

class Creator {
 public:
  Creator(ArchetypeEntityStore* st, const model::Config* cfg, Sampler sampler)
      : st_(st), cfg_(cfg), sampler_(std::move(sampler)) {}
  Creator(Creator&&) noexcept = default;
  Creator& operator=(Creator&&) noexcept = default;

  // Appends a row of `machine` (a machine of the store's config) in `state` (null for none),
  // gives it its id, references, overrides, sampled or seeded values and init expressions,
  // and activates it unless the input is pending. Fails with "creating <machine> entity: ..."
  // for an empty input, for init expressions without a field initialiser (nothing changed) and
  // for a failed sampling (the row removed and its id given back).
  Result<Created> CreateEntity(const model::StateMachine& machine, const model::State* state, const CreateInput& input);
  // The same for a Sampled input, taken as it is: a spawn creates from scratch lists it keeps,
  // which a CreateInput would copy (and allocate for) at every creation.
  Result<Created> CreateEntity(const model::StateMachine& machine, const model::State* state, const Sampled& input);

  // The plan of births of `machine` in `state` whose overrides set the fields `set`.
  BirthPlan PlanBirth(const model::StateMachine& machine, const model::State* state,
                      std::span<const model::FieldIdx> set) const;
  // A pending row made by a plan that is not general, as CreateEntity makes it from `input`
  // (pending, its overrides setting the plan's fields). Cannot fail.
  Created CreateBirth(const BirthPlan& plan, const Sampled& input);
  // `n` such rows from an input with no references or overrides, in the order and with the
  // ids and draws of n CreateBirth calls; without init expressions to run, the columns grow
  // once for all of them.
  void CreateBirths(const BirthPlan& plan, int64_t n);

  // Makes room in the machine's live columns for `more` rows beyond those it holds, so that
  // creating them moves no cells (Archetype::reserveRows). Nothing for `more` <= 0.
  void ReserveRows(const model::StateMachine& machine, int64_t more);

  void SetFieldInit(FieldInit f) { initField_ = std::move(f); }
  store::Sampler& Sampler() { return sampler_; }
  EntityStore& Store();
  const model::Config& Config() const { return *cfg_; }

 private:
  Result<Created> create(const model::StateMachine& machine, const model::State* state, const inputParts& in);
  // The archetype of one of the config's machines: by its position in the config when the
  // store's archetype there is that machine's, else by its name.
  store::Archetype* archetypeOf(const model::StateMachine& machine) const;

  ArchetypeEntityStore* st_;
  const model::Config* cfg_;
  store::Sampler sampler_;
  FieldInit initField_{};
};

// The creators of one run.
struct Creators {
  Creator SeedPhase;                  // stream (seed, 0)
  std::vector<Creator> PerPartition;  // creator p: stream (seed, p + 1)
};

}  // namespace ot::store
