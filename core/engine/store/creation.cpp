// Making a run's creators and creating one entity.
#include <algorithm>
#include <functional>
#include <memory>
#include <string_view>

#include "base/printfmt/printfmt.h"
#include "core/engine/model/entity_id.h"
#include "core/engine/store/entity_store.h"
#include "core/engine/store/frame.h"
#include "core/engine/store/sampling_plan.h"

namespace ot::store {

// Reduces each kind of create input to one set of optional parts, from which a single routine
// appends a pending row and fills it. The order of the steps decides which value stands:
// references with inherited fields, overrides, sampling, seed values, then init expressions for
// fields that no input names. Births planned once per machine and state take a shorter path that
// skips the checks the plan has settled. Both paths draw from the creator's own sampler and take
// ids from the archetype's counter. NewCreators comes first, as it gives each archetype the
// sampling plan read here.
struct inputParts {
  const std::vector<model::EntityHandle>* refs = nullptr;
  model::Frame refsFrame = model::Frame::kLive;
  const std::vector<uint8_t>* bound = nullptr;
  bool pending = false;
  model::EntityID id = 0;
  const std::vector<FieldOverride>* overrides = nullptr;
  const std::vector<model::SeedValue>* values = nullptr;
  bool sample = false;
  bool initExprs = false;
};

namespace {

size_t sz(int64_t n) { return static_cast<size_t>(n); }

// The parts point into `s` and own nothing, so `s` must outlive them. The id stays 0, which makes
// create allocate one.
inputParts sampledParts(const Sampled& s) {
  return inputParts{.refs = &s.Refs,
                    .refsFrame = s.RefsFrame,
                    .bound = &s.Bound,
                    .pending = s.Pending,
                    .overrides = &s.Overrides,
                    .sample = true,
                    .initExprs = true};
}

std::optional<inputParts> partsOf(const CreateInput& input) {
  struct visitor {
    std::optional<inputParts> operator()(const std::monostate&) const { return std::nullopt; }
    std::optional<inputParts> operator()(const Sampled& s) const { return sampledParts(s); }
    std::optional<inputParts> operator()(const SeedRow& r) const {
      // A seed row brings its own values: nothing is sampled, but init expressions still fill the
      // fields it does not name.
      return inputParts{.pending = r.Pending, .id = r.ID, .values = &r.Values, .initExprs = true};
    }
    std::optional<inputParts> operator()(const Imported& i) const {
      // An imported entity is neither sampled nor given init expressions, so a creator without an
      // evaluator can import it.
      return inputParts{.refs = &i.Refs, .pending = i.Pending, .id = i.ID};
    }
  };
  return std::visit(visitor{}, input);
}

// Stores the given references and copies each "inherit" field from the first referenced
// entity, in slot order, that is readable and has a field of the same name.
void initEntityRefs(ArchetypeEntityStore& st, Archetype& a, int64_t row, const std::vector<model::EntityHandle>& refs,
                    const std::vector<uint8_t>* bound, model::Frame from) {
  const model::StateMachine& m = *a.Machine;
  for (size_t i = 0; i < m.ReferenceSlots.size() && i < refs.size(); ++i) {
    // A negative machine index marks an unset reference; the slot then keeps what appendRow put
    // there.
    if (refs[i].MachineIdx >= 0) a.refAt(static_cast<int64_t>(i), row) = refs[i];
  }
  const ArchetypeView self{&a, row};
  for (size_t f = 0; f < m.Fields.size(); ++f) {
    // As a view the strategy compares its length first, which settles it for almost every field.
    if (std::string_view(m.Fields[f].Func) != "inherit") continue;
    for (size_t i = 0; i < refs.size(); ++i) {
      if (refs[i].MachineIdx < 0) continue;
      // `bound` may be shorter than `refs`: with two references and bound {1}, the first is read
      // in the live frame and the second in `from`.
      const bool live = bound != nullptr && i < bound->size() && (*bound)[i] != 0;
      const store::Frame frame = st.Frame(live ? model::Frame::kLive : from);
      const std::optional<ArchetypeView> target = frame.Access(refs[i]);
      // A target that this frame cannot show is passed over, not an error. With a pending entity
      // first and an active one second, a snapshot read inherits from the second.
      if (!target) continue;
      const model::FieldIdx tf = fieldNamed(target->GetMachine(), m.Fields[f].Name);
      if (tf < 0) continue;
      self.SetValue(static_cast<model::FieldIdx>(f), frame.Value(*target, tf));
      // The first match wins. If no reference matches, the field keeps the value it had when the
      // row was appended.
      break;
    }
  }
}

bool names(const std::vector<FieldOverride>* overrides, const std::vector<model::SeedValue>* values,
           model::FieldIdx f) {
  if (overrides != nullptr && std::ranges::any_of(*overrides, [f](const FieldOverride& o) { return o.Field == f; })) {
    return true;
  }
  return values != nullptr && std::ranges::any_of(*values, [f](const model::SeedValue& v) { return v.Field == f; });
}

// Whether the plan draws or writes anything: a machine without taxonomies, catalog fields or
// generated fields has nothing to sample.
bool samples(const samplingPlan* plan) {
  return plan != nullptr &&
         !(plan->taxonomies.empty() && plan->picks.empty() && plan->derived.empty() && plan->generated.empty());
}

}  // namespace

Creators ArchetypeEntityStore::NewCreators(const model::Config* cfg, uint64_t seed, int64_t partitions) {
  if (cfg == nullptr) fatal("store.NewCreators: nil config");
  // A second call would replace the plans under creators already in use, and with the same seed
  // would repeat their random streams.
  if (creatorsMinted_) fatal("store.NewCreators: this store's creators were already minted");
  creatorsMinted_ = true;
  for (auto& a : archetypes_) {
    // The plan is built for the archetype's own machine, not the one at the same position in
    // `cfg`, which may order its machines differently.
    a->sampling = std::make_shared<const samplingPlan>(newSamplingPlan(*cfg, *a->Machine));
  }
  Creators out{.SeedPhase = Creator(this, cfg, NewSampler(seed, 0)), .PerPartition = {}};
  for (int64_t p = 0; p < partitions; ++p) {
    // Stream 0 belongs to the seed phase, so partition 0 draws from stream 1. With a stream each,
    // a partition's draws do not depend on how the tasks interleave.
    out.PerPartition.emplace_back(this, cfg, NewSampler(seed, static_cast<uint64_t>(p) + 1));
  }
  return out;
}

EntityStore& Creator::Store() { return *st_; }

Result<Created> Creator::CreateEntity(const model::StateMachine& machine, const model::State* state,
                                      const CreateInput& input) {
  const std::optional<inputParts> in = partsOf(input);
  if (!in) {
    return Fail(printfmt::Sprintf(
        "creating %s entity: create input is nil or a pointer: pass a Sampled, SeedRow or Imported value",
        machine.Name));
  }
  return create(machine, state, *in);
}

// Takes the Sampled input directly, without wrapping it in a CreateInput first.
Result<Created> Creator::CreateEntity(const model::StateMachine& machine, const model::State* state,
                                      const Sampled& input) {
  return create(machine, state, sampledParts(input));
}

store::Archetype* Creator::archetypeOf(const model::StateMachine& machine) const {
  const model::StateMachine* first = cfg_->StateMachines.data();
  const model::StateMachine* end = first + cfg_->StateMachines.size();
  // std::less orders unrelated pointers too, where a plain < would give an unspecified result for
  // a machine outside this array.
  if (!std::less<>{}(&machine, first) && std::less<>{}(&machine, end)) {
    store::Archetype* a = st_->Archetype(static_cast<model::MachineIdx>(&machine - first));
    // The position counts only if the archetype holds this very machine object. In a reordered
    // copy of the config, position 0 may be B while archetype 0 is A; the lookup then goes by
    // name.
    if (a != nullptr && a->Machine == &machine) return a;
  }
  return st_->Archetype(st_->machineIdx(machine.Name));
}

Result<Created> Creator::create(const model::StateMachine& machine, const model::State* state, const inputParts& in) {
  // Checked before the row is appended, so this failure leaves rows and id counter untouched.
  if (in.initExprs && !machine.InitExprFields.empty() && !initField_) {
    return Fail(printfmt::Sprintf(
        "creating %s entity: the machine has init expressions, but this creator has no evaluator for them "
        "(Creator.SetFieldInit)",
        machine.Name));
  }
  Archetype* a = archetypeOf(machine);
  if (a == nullptr) fatal(printfmt::Sprintf("store.CreateEntity: machine %q is not in the store", machine.Name));
  const model::MachineIdx m = a->idx;

  // The id: the input's (raising the counter to it), else the next one, which must exist.
  const bool allocated = in.id == 0;
  if (allocated && a->nextID.load() >= model::kMaxEntityID) {
    return Fail(printfmt::Sprintf("creating %s entity: no entity id is left (the last one, %d, is taken)", machine.Name,
                               model::kMaxEntityID));
  }
  const int64_t row = a->appendRow(state);
  const model::EntityHandle h{m, row};
  const ArchetypeView view{a, row};

  model::EntityID id = in.id;
  if (allocated) {
    // The counter holds the last id given out: at 10, this creation gets 11 and the counter moves
    // to 11.
    id = a->nextID.fetch_add(1) + 1;
  } else if (a->nextID.load() < id) {
    // A given id only raises the counter: 10 lifts it from 1 to 10, and a later 4 leaves it at 10.
    a->nextID.store(id);
  }
  if (a->idSlot >= 0) a->intAt(a->idSlot, row) = id;

  // References come before the overrides, so an override replaces an inherited value.
  if (in.refs != nullptr && !in.refs->empty()) initEntityRefs(*st_, *a, row, *in.refs, in.bound, in.refsFrame);
  if (in.overrides != nullptr) {
    for (const FieldOverride& o : *in.overrides) {
      (void)view.WriteField(o.Field, model::UpdateOp::kSet, machine.FieldMapping[sz(o.Field)].ValueType, o.Value);
    }
  }
  if (in.sample && samples(a->sampling.get())) {
    Status sampled = sampleTaxonomies(view, sampler_);
    if (sampled.ok()) sampled = sampleFakerFields(view, sampler_);
    if (!sampled.ok()) {
      // Undoes the append and the id: if the counter stood at 7, this creation took 8, and the
      // next one gets 8 again.
      st_->removePending(h);
      if (allocated) a->nextID.fetch_sub(1);
      return Fail(printfmt::Errorf("creating %s entity: %w", machine.Name, sampled.error()));
    }
  }
  if (in.values != nullptr) {
    for (const model::SeedValue& v : *in.values) view.SetSeedValue(v);
  }
  if (in.initExprs) {
    for (const model::FieldIdx f : machine.InitExprFields) {
      if (!names(in.overrides, in.values, f)) initField_(view, f, sampler_.Rand());
    }
  }
  // Active rows form a prefix, so the last row can become active only together with all pending
  // rows before it: after two pending creations, a non-pending third makes ActiveCount 3.
  if (!in.pending) a->ActiveCount = a->TotalCount;
  return Created{.Handle = h, .View = view};
}

BirthPlan Creator::PlanBirth(const model::StateMachine& machine, const model::State* state,
                             std::span<const model::FieldIdx> set) const {
  BirthPlan plan{.arch = archetypeOf(machine), .state = state};
  if (plan.arch == nullptr) fatal(printfmt::Sprintf("store.PlanBirth: machine %q is not in the store", machine.Name));
  // A general plan marks births that must go through CreateEntity, because CreateBirth neither
  // samples nor checks for an evaluator.
  plan.general = samples(plan.arch->sampling.get()) || (!machine.InitExprFields.empty() && !initField_);
  for (const model::FieldIdx f : machine.InitExprFields) {
    // `set` must name the fields that the births' overrides will write. CreateBirth does not
    // compare them again, so an init expression would overwrite an override missing from `set`.
    if (std::ranges::find(set, f) == set.end()) plan.initFields.push_back(f);
  }
  return plan;
}

// Keeps create's order of steps, so equal inputs draw the same random values. The row stays
// pending whatever `input.Pending` says.
Created Creator::CreateBirth(const BirthPlan& plan, const Sampled& input) {
  Archetype& a = *plan.arch;
  const int64_t row = a.appendRow(plan.state);
  const ArchetypeView view{&a, row};
  const model::EntityID id = a.nextID.fetch_add(1) + 1;
  if (a.idSlot >= 0) a.intAt(a.idSlot, row) = id;
  if (!input.Refs.empty()) initEntityRefs(*st_, a, row, input.Refs, &input.Bound, input.RefsFrame);
  const std::vector<model::FieldSlot>& mapping = a.Machine->FieldMapping;
  for (const FieldOverride& o : input.Overrides) {
    (void)view.WriteField(o.Field, model::UpdateOp::kSet, mapping[sz(o.Field)].ValueType, o.Value);
  }
  for (const model::FieldIdx f : plan.initFields) initField_(view, f, sampler_.Rand());
  return Created{.Handle = {a.idx, row}, .View = view};
}

void Creator::CreateBirths(const BirthPlan& plan, int64_t n) {
  if (n <= 0) return;
  if (!plan.initFields.empty()) {
    // An init expression may read the machine's rows: each birth's runs before the next row
    // exists, as in single births.
    const Sampled born{.Pending = true};
    for (int64_t i = 0; i < n; ++i) CreateBirth(plan, born);
    return;
  }
  Archetype& a = *plan.arch;
  const int64_t first = a.appendRows(plan.state, n);
  // Only this partition's task creates rows of the archetype: its births' ids follow on.
  const model::EntityID firstID = a.nextID.fetch_add(n) + 1;
  if (a.idSlot < 0) return;
  // fetch_add returned the count before these births: from 1, 300 births get ids 2 to 301, in row
  // order.
  for (int64_t i = 0; i < n; ++i) a.intAt(a.idSlot, first + i) = firstID + i;
}

// A hint for growth: unlike a creation, it ignores a machine that the store does not hold.
void Creator::ReserveRows(const model::StateMachine& machine, int64_t more) {
  Archetype* a = archetypeOf(machine);
  if (a == nullptr || more <= 0) return;
  // reserveRows gets a total, so pending rows count as well as active ones.
  a->reserveRows(a->TotalCount + more);
}

}  // namespace ot::store
