// The entity views of the facade: counts by machine, pages and details of entities, the events
// an entity could take now, and the two steps around a requested event.
#include <mutex>
#include <shared_mutex>

#include "base/printfmt/printfmt.h"
#include "core/engine/model/catalog.h"
#include "core/engine/model/entity_id.h"
#include "core/engine/model/timing.h"
#include "core/engine/runtime/eval/conditions.h"
#include "core/engine/runtime/eval/event_errors.h"
#include "core/engine/runtime/eval/validate_event.h"
#include "core/experiment/experiment.h"
#include "core/experiment/machine_names.h"
#include "core/experiment/run_dataset.h"
#include "core/experiment/store_filters.h"

namespace ot::experiment {

std::string_view String(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::OutcomeFired:
      return "fired";
    case OutcomeKind::OutcomeStayed:
      return "stayed";
    case OutcomeKind::OutcomeInvalid:
      // Leaves the switch to share the final return with any value outside the enum.
      break;
  }
  return "invalid";
}

namespace {

// Unwraps an exported value into the std::any that field dictionaries hold. A dimension index is
// widened to int64_t and a composite becomes its JSON text, so readers need to cast to fewer
// types; an absent value becomes an empty any.
std::any plainAny(const model::PlainValue& v) {
  return std::visit(
      [](const auto& x) -> std::any {
        using V = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          return std::any();
        } else if constexpr (std::is_same_v<V, model::PlainDimension>) {
          return std::any(int64_t{x.Idx});
        } else if constexpr (std::is_same_v<V, model::PlainComposite>) {
          return std::any(x.JSON);
        } else {
          return std::any(x);
        }
      },
      v);
}

// Timestamp fields held as turns become the time texts of those turns (absent for a negative
// turn, the unset value).
void applyTimestampFields(const model::Config& cfg, FieldDict& fields, const model::StateMachine* machine) {
  // Without a timing there is no way to turn a turn into a time, so the fields keep their numbers.
  if (machine == nullptr || !cfg.Timing) return;
  for (const model::Field& f : machine->Fields) {
    if (!f.IsTimestamp) continue;
    auto it = fields.find(f.Name);
    if (it == fields.end()) continue;
    // The pointer form of any_cast gives null for a value of another type, so an absent timestamp
    // is left as it is instead of throwing.
    if (const auto* turn = std::any_cast<int64_t>(&it->second)) {
      std::optional<std::string> text = model::FormatTimestampField(*turn, *cfg.Timing);
      it->second = text ? std::any(std::move(*text)) : std::any();
    }
  }
}

// The store's export of the entity with "current_state" from the live frame and timestamps as
// texts; absent when the store does not hold the handle.
std::optional<FieldDict> exportEntity(const runtime::Experiment& sim, model::EntityHandle h, bool include_system) {
  std::optional<store::FieldExport> exported = sim.Store->ExportFields(h, include_system);
  if (!exported) return std::nullopt;
  FieldDict out;
  for (const auto& [name, value] : *exported) out[name] = plainAny(value);
  const model::State* state = sim.live().State(h);
  // Set after the exported fields, so it wins over an entry of the same name. An entity without a
  // state gets an empty text, and the key is present either way.
  out["current_state"] = state != nullptr ? state->Name : std::string();
  // Has to follow the copy loop, because it rewrites the int64_t values that plainAny stored in
  // `out`.
  applyTimestampFields(*sim.Config, out, sim.Config->GetStateMachine(sim.Store->MachineName(h)));
  return out;
}

// The full view of one entity, system fields included, as used for details and step outcomes;
// pages let their caller choose.
std::optional<FieldDict> entityFieldsOrNil(const runtime::Experiment& sim, model::EntityHandle h) {
  return exportEntity(sim, h, true);
}

// Whether the handle addresses an active entity of this run's store.
bool activeIn(const runtime::Experiment& sim, model::EntityHandle h) {
  // The archetype is checked first because its count is needed below; a handle with an unknown
  // machine, such as -1, is meant to end here.
  const store::Archetype* a = sim.Store->Archetype(h.MachineIdx);
  if (a == nullptr || h.Row < 0) return false;
  const store::Frame live = sim.live();
  // Active rows come before all others, so with an ActiveCount of 4, row 3 is active and row 4 is
  // not, even if the frame can still access it.
  return live.Access(h).has_value() && h.Row < a->ActiveCount;
}

std::optional<model::EntityHandle> findByDisplayID(runtime::Experiment& sim, std::string_view machine,
                                                   std::string_view display_id) {
  // A malformed id and a well-formed id that nobody has both come back absent, so callers answer
  // "not found" for either.
  auto seq = model::ParseID(machine, display_id);
  if (!seq) return std::nullopt;
  auto found = sim.FindInstanceByID(machine, *seq);
  if (!found) return std::nullopt;
  return found->first;
}

// Does for condition values what plainAny does for fields: absent becomes an empty any and a
// dimension index an int64_t. This is the raw form that decodeConditionOperand falls back to.
std::any reportAny(const eval::ReportValue& v) {
  return std::visit(
      [](const auto& x) -> std::any {
        using V = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          return std::any();
        } else if constexpr (std::is_same_v<V, model::DimensionIdx>) {
          return std::any(int64_t{x});
        } else {
          return std::any(x);
        }
      },
      v);
}

// A checked value shown as its field shows it: a timestamp as its time, a taxonomy index as
// its value, a catalog row as its label, a dimension index as its text; else unchanged.
std::any decodeConditionOperand(const model::Config& cfg, const model::StateMachine& machine,
                                const model::Condition* condition, const eval::ReportValue& value) {
  std::any unchanged = reportAny(value);
  if (condition == nullptr) return unchanged;
  // Decoding needs a field of this machine. When the condition yields no index within its field
  // list, the raw value is shown.
  const model::FieldIdx idx = condition->OwnField(machine);
  if (idx < 0 || static_cast<size_t>(idx) >= machine.Fields.size()) return unchanged;
  const model::Field& field = machine.Fields[static_cast<size_t>(idx)];
  // The threshold's type picks the decoding, and each case then checks that the value really holds
  // that type. The operand may be absent even when the threshold is not.
  switch (condition->Threshold.Kind) {
    case model::ValueTypeEnum::kInt: {
      const auto* i = std::get_if<int64_t>(&value);
      if (i == nullptr) return unchanged;
      if (field.IsTimestamp && cfg.Timing) {
        std::optional<std::string> text = model::FormatTimestampField(*i, *cfg.Timing);
        // A turn with no time text, such as a negative one, is shown as absent, not as its number.
        return text ? std::any(std::move(*text)) : std::any();
      }
      if (!field.TaxonomyName.empty()) {
        const auto tax = cfg.Taxonomy.find(field.TaxonomyName);
        // An index outside the taxonomy or one with an empty value shows as the number: with
        // values {"basic", "gold"}, 1 gives "gold" and 2 stays 2.
        if (tax != cfg.Taxonomy.end() && *i >= 0 && static_cast<size_t>(*i) < tax->second.Values.size() &&
            !tax->second.Values[static_cast<size_t>(*i)].empty()) {
          return tax->second.Values[static_cast<size_t>(*i)];
        }
        return unchanged;
      }
      if (!field.CatalogName.empty()) {
        std::string label = model::ResolveCatalogValue(cfg.Catalogs.get(), *i, field);
        // An empty label falls through to the raw row number, so the reader still sees something.
        if (!label.empty()) return label;
      }
      return unchanged;
    }
    case model::ValueTypeEnum::kDimension: {
      const auto* d = std::get_if<model::DimensionIdx>(&value);
      if (d == nullptr || cfg.Dimensions == nullptr) return unchanged;
      // The texts come from the configuration's registry here, whereas ReadInstances matches
      // filters against the store's registry for the machine.
      const auto values = cfg.Dimensions->Values();
      if (*d >= 0 && static_cast<size_t>(*d) < values.size()) return values[static_cast<size_t>(*d)];
      return unchanged;
    }
    case model::ValueTypeEnum::kFloat:
    case model::ValueTypeEnum::kAbsent:
      break;
  }
  return unchanged;
}

std::vector<ActionSummary> actionSummaries(const model::StateMachine& machine, const model::Event& event) {
  std::vector<ActionSummary> out;
  out.reserve(event.Actions.size());
  for (const model::Action& a : event.Actions) {
    ActionSummary s{.Type = std::string(model::String(a.Type))};
    // Only a transition has a target to name. For other actions, or a target index outside the
    // machine's states, State keeps its default.
    if (a.Type == model::ActionType::kTransition && a.StateIdx >= 0 &&
        static_cast<size_t>(a.StateIdx) < machine.States.size()) {
      s.State = machine.States[static_cast<size_t>(a.StateIdx)].Name;
    }
    out.push_back(std::move(s));
  }
  return out;
}

Error notFound() { return Error::From(ErrEntityNotFound); }

}  // namespace

// --- Facade methods --------------------------------------------------------------------------

Result<EntityTypesReport> Experiment::EntityTypes() const {
  // Taken shared, so views can run side by side. closed_ is read after the lock, so the answer
  // still holds while the store is being read.
  std::shared_lock lock(mu_);
  if (closed_) return Fail(Error::From(ErrExperimentClosed));
  EntityTypesReport out{.Turn = sim_->Turn};
  for (const model::StateMachine& m : sim_->Config->StateMachines) {
    const int64_t n = sim_->Store->Count(m.Name);
    // Machines without entities are left out. With counts of 20, 0 and 5 the report has two types
    // and a Total of 25.
    if (n == 0) continue;
    out.Types.push_back({.Name = m.Name, .Count = n});
    out.Total += n;
  }
  return out;
}

std::pair<std::string, bool> Experiment::ResolveMachine(std::string_view param) const {
  std::shared_ptr<const model::Config> cfg;
  {
    std::shared_lock lock(mu_);
    // Copying the shared pointer keeps the configuration alive, so the name is resolved after the
    // lock is released. There is no closed check, as only the configuration is needed.
    cfg = sim_->Config;
  }
  return ResolveMachineName(*cfg, param);
}

Result<InstancePage> Experiment::ReadInstances(std::string_view machine, int64_t from, int64_t limit,
                                               const InstanceFilters& filters, bool include_system) const {
  std::shared_lock lock(mu_);
  if (closed_) return Fail(Error::From(ErrExperimentClosed));
  const model::Config& cfg = *sim_->Config;
  // While the run is flushing the dataset answers, and otherwise the live store does. Both routes
  // must give the same page for the same arguments, so a change to filtering, paging or fields
  // belongs in both.
  if (sim_->Flushing()) {
    if (data_ == nullptr) return Fail(Error::From(ErrExperimentClosed));
    std::optional<Result<InstancePage>> page;
    OT_RETURN_IF_ERROR(data_->ds->Read([&](const model::DatasetQuery& query) -> ot::Status {
      page = ReadDatasetInstances(query, cfg, machine, from, limit, filters, include_system);
      return {};
    }));
    // Read succeeded, so the callback has filled `page`. A refused filter is an error inside it
    // and is passed on as it is.
    return std::move(*page);
  }
  // An unknown machine leaves this null without an error here; compileFilters looks the machine up
  // itself and reports it.
  const model::DimensionRegistry* dims = nullptr;
  if (auto idx = cfg.StateMachineIndex.find(machine); idx != cfg.StateMachineIndex.end()) {
    dims = sim_->Store->DimensionRegistryOf(idx->second);
  }
  OT_ASSIGN_OR_RETURN(compiledFilters compiled, compileFilters(cfg, machine, filters, dims));
  InstancePage page;
  // The window that pageWindow returns is both applied below and reported to the caller, so the
  // page shows the bounds really used.
  std::tie(page.From, page.Limit) = pageWindow(from, limit);
  const store::Frame live = sim_->live();
  int64_t passed = 0;
  live.ForEach(machine, [&](model::EntityHandle h, const store::ArchetypeView& view) {
    const model::State* state = live.State(h);
    // An entity without a state is tested as the empty name: it passes when no states were asked
    // for.
    if (!compiled.matchesState(state != nullptr ? std::string_view(state->Name) : std::string_view()) ||
        !compiled.matchesFields(live, view)) {
      return;
    }
    // Compared without forming From + Limit, which may not fit.
    if (passed >= page.From && passed - page.From < page.Limit) {
      // From 2 and Limit 5 export the matches numbered 2 to 6. Only these pay for an export; the
      // others are merely counted.
      if (std::optional<FieldDict> fields = exportEntity(*sim_, h, include_system)) {
        page.Instances.push_back(std::move(*fields));
      }
    }
    // Counts every match, inside the window or not, so Total is the full number and the scan goes
    // on after the page is full.
    ++passed;
  });
  page.Total = passed;
  return page;
}

Result<FieldDict> Experiment::EntityDetail(std::string_view machine, std::string_view display_id) const {
  std::shared_lock lock(mu_);
  if (closed_) return Fail(Error::From(ErrExperimentClosed));
  const model::Config& cfg = *sim_->Config;
  if (sim_->Flushing()) {
    if (data_ == nullptr) return Fail(Error::From(ErrExperimentClosed));
    std::optional<Result<FieldDict>> detail;
    OT_RETURN_IF_ERROR(data_->ds->Read([&](const model::DatasetQuery& query) -> ot::Status {
      // The dataset route takes the display id unparsed; turning it into a handle makes sense only
      // for the live store.
      detail = readEntityDetail(query, cfg, machine, display_id);
      return {};
    }));
    return std::move(*detail);
  }
  std::optional<model::EntityHandle> h = findByDisplayID(*sim_, machine, display_id);
  if (!h) return Fail(notFound());
  std::optional<FieldDict> fields = entityFieldsOrNil(*sim_, *h);
  // The id was found, but the store exported nothing for its handle; the caller sees the same
  // error as for an unknown id.
  if (!fields) return Fail(notFound());
  return std::move(*fields);
}

// Lists the events of the entity's current state, each with its actions and the outcome of its
// conditions. Nothing is fired. Unlike the page and the detail, this has no dataset route, because
// conditions are evaluated against the store.
Result<EntityActionsReport> Experiment::EntityActions(std::string_view machine_name,
                                                      std::string_view display_id) const {
  std::shared_lock lock(mu_);
  if (closed_) return Fail(Error::From(ErrExperimentClosed));
  const model::Config& cfg = *sim_->Config;
  std::optional<model::EntityHandle> h = findByDisplayID(*sim_, machine_name, display_id);
  if (!h) return Fail(notFound());
  const model::StateMachine& machine = cfg.StateMachines[static_cast<size_t>(h->MachineIdx)];
  const store::ArchetypeView view = sim_->Store->Access(*h);
  EntityActionsReport out;
  // The state comes from the snapshot frame, while exportEntity reads the live one.
  const model::State* state = sim_->snapshot().State(*h);
  // An entity without a state has no events to offer, so the report is returned empty and not as
  // an error.
  if (state == nullptr) return out;
  out.State = state->Name;
  // A search scratch of this call's own: views run beside each other under the read lock.
  space::Search search;
  // Without a grid both pointers are null, so the search scratch is never offered without a world
  // to search.
  const space::Access access{.World = sim_->grid.get(), .Search = sim_->grid ? &search : nullptr};
  for (const model::Event& event : state->Events) {
    EntityAction action{.Name = event.Name, .Actions = actionSummaries(machine, event)};
    const std::vector<eval::ConditionResult> results =
        eval::CheckConditions(view, event.Conditions, nullptr, sim_->Store->Frames(), access);
    for (size_t i = 0; i < results.size(); ++i) {
      const eval::ConditionResult& r = results[i];
      // Results are paired with conditions by position. A result beyond the last condition gets
      // null, and its operands are then shown raw.
      const model::Condition* c = i < event.Conditions.size() ? &event.Conditions[i] : nullptr;
      action.Conditions.push_back({.Field = r.Field,
                                   .Operator = std::string(model::String(r.Operator)),
                                   .Required = decodeConditionOperand(cfg, machine, c, r.Expected),
                                   .Actual = decodeConditionOperand(cfg, machine, c, r.Actual),
                                   .Met = r.Passed});
      // One failed condition makes this false for good, yet the loop goes on so that every
      // condition is reported.
      action.AllConditionsMet = action.AllConditionsMet && r.Passed;
    }
    out.Actions.push_back(std::move(action));
  }
  return out;
}

// Tells three results apart: an unknown machine gives index -1 and no name, an unknown entity
// gives -1 with the machine's resolved name, and a hit gives the handle with Found set. No error
// is returned, so callers must check Found before using the handle.
ResolvedInstance Experiment::ResolveInstance(std::string_view param, std::string_view display_id) const {
  std::shared_lock lock(mu_);
  const model::Config& cfg = *sim_->Config;
  auto [name, ok] = ResolveMachineName(cfg, param);
  if (!ok) return {.Handle = {.MachineIdx = -1}};
  std::optional<model::EntityHandle> h = findByDisplayID(*sim_, name, display_id);
  if (!h) return {.Handle = {.MachineIdx = -1}, .Machine = name};
  return {.Handle = *h, .Machine = name, .Found = true};
}

ot::Status Experiment::ValidateEvent(model::EntityHandle handle, std::string_view event) const {
  std::shared_lock lock(mu_);
  if (closed_) return Error::From(ErrExperimentClosed);
  // A handle may have been resolved under an earlier lock, and the entity may have retired since,
  // so it is checked again before the event is looked at.
  if (!activeIn(*sim_, handle)) return Error::From(eval::ErrTargetNotFound);
  space::Search search;
  const space::Access access{.World = sim_->grid.get(), .Search = sim_->grid ? &search : nullptr};
  Result<const model::Event*> checked = eval::ValidateEvent(*sim_->Store, access, handle, event);
  // Unmet conditions count as valid here: the event may be requested, and the entity can then stay
  // where it is. Any other error is returned.
  if (checked.ok() || ot::As<eval::EventConditionsError>(checked.error()) != nullptr) return {};
  return checked.error();
}

// Describes the entity after a step, using the state name the caller saved beforehand, since the
// store now holds only the new one.
StepOutcome Experiment::DecodeStepResult(model::EntityHandle handle, std::string previous_state,
                                         const std::optional<model::StepResult>& result) const {
  std::shared_lock lock(mu_);
  StepOutcome out{.PreviousState = std::move(previous_state), .Turn = sim_->Turn};
  const bool active = activeIn(*sim_, handle);
  // An entity that is no longer active leaves Fields and NewState at their defaults; the outcome
  // kind is still reported below.
  if (active) {
    out.Fields = entityFieldsOrNil(*sim_, handle);
    if (const model::State* s = sim_->live().State(handle)) out.NewState = s->Name;
  }
  if (result && result->Kind == model::OutcomeKind::kEventFired) {
    out.Kind = OutcomeFired;
    out.EventFired = result->EventName;
    for (const model::EntityHandle& spawned : result->Spawned) {
      // A spawned entity that cannot be exported is entered as an empty dictionary, so Spawned
      // keeps one entry per handle, in the same order.
      out.Spawned.push_back(entityFieldsOrNil(*sim_, spawned).value_or(FieldDict{}));
    }
  } else {
    // A missing result and any kind other than a fired event both read as stayed; OutcomeInvalid
    // is not produced here.
    out.Kind = OutcomeStayed;
  }
  return out;
}

Result<model::DatasetQuery> Experiment::ConfinedQuery() const {
  std::shared_lock lock(mu_);
  if (closed_ || data_ == nullptr) return Fail(Error::From(ErrExperimentClosed));
  // Confined is an optional part of the backend. Calling an empty function would throw, so its
  // absence becomes an ordinary error.
  if (!backend_.Confined) return Fail("the experiment's dataset backend has no confined queries");
  return backend_.Confined(DuckDBPath());
}

Result<EventPage> Experiment::ReadEvents(int64_t from, int64_t limit, EventOrder order,
                                         const EventFilters& filters) const {
  std::shared_lock lock(mu_);
  if (closed_ || data_ == nullptr) return Fail(Error::From(ErrExperimentClosed));
  // Events are read from the dataset whether or not the run is flushing, so data_ must exist. The
  // local pointer also keeps the sink alive during the read.
  std::shared_ptr<DatasetSink> ds = data_->ds;
  return readEventPage([&ds](const DatasetReader& reader) { return ds->Read(reader); }, *sim_->Config, from, limit,
                       order, filters);
}

Result<std::vector<std::string>> Experiment::Export(const ExportRows& rows, const dataset::ExportFormat& format,
                                                    const std::string& folder) const {
  // A read-only run can export nothing but its event log. This is decided before the lock is
  // taken, so a refusal does not wait for a writer.
  if (ReadOnly() && !std::holds_alternative<EventLogRows>(rows)) return Fail(Error::From(ErrReadOnlyRun));
  std::shared_lock lock(mu_);
  if (closed_) return Fail(Error::From(ErrExperimentClosed));
  OT_ASSIGN_OR_RETURN(auto present, logTables());
  // The row selection is checked against the configuration and the tables listed by logTables
  // before Export is called, so a bad selection fails without starting an export.
  OT_ASSIGN_OR_RETURN(DatasetExportSource source, SelectDatasetExport(*sim_->Config, present.first, rows));
  auto paths = data_->ds->Export(source, format, folder);
  // %w keeps the cause inside the new error, so callers can still test for it beneath the added
  // text.
  if (!paths) return Fail(printfmt::Errorf("exporting the experiment's dataset: %w", paths.error()));
  return std::move(*paths);
}

}  // namespace ot::experiment
