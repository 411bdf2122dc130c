/*
 * Turns a machine's definition into a new row and renders such rows for the log. Create fills an
 * entity in a fixed order (initial cells, id, overrides, random draws) and appends it to the
 * population, taking the id from the counters that LastIDs can fill from existing rows. Stamp
 * writes turns into timestamp cells, and CreatedEntry builds the log entry with the help of
 * DimensionText and DisplayID. Cells are found by field index, so an entity's Fields must keep the
 * order and length of its machine's Fields.
 */
#include "core/engine/reference/creation.h"

#include <algorithm>
#include <optional>
#include <string>

#include "core/engine/model/catalog.h"
#include "core/engine/model/dimension.h"
#include "core/engine/model/entity_id.h"
#include "core/engine/model/spatial/environment.h"
#include "core/engine/model/taxonomy.h"
#include "core/engine/model/timing.h"
#include "core/engine/reference/catalogs.h"
#include "core/engine/reference/taxonomies.h"
#include "core/engine/telemetry/entries.h"

namespace ot::reference {
namespace {

// The position of the field named exactly "ID", or -1 for a machine without one, which callers
// test before using it as an index.
int64_t IDField(const model::StateMachine& m) {
  for (size_t f = 0; f < m.Fields.size(); ++f) {
    if (m.Fields[f].Name == "ID") return static_cast<int64_t>(f);
  }
  return -1;
}

}  // namespace

// Counting starts at 0, so a machine with an id field but no rows gives its first new entity id 1.
// Rows with ids 3, 7 and 5 yield 7, and the next id is 8.
std::vector<int64_t> LastIDs(const model::Config& cfg, const Population& pop) {
  std::vector<int64_t> last(cfg.StateMachines.size(), 0);
  for (size_t m = 0; m < cfg.StateMachines.size(); ++m) {
    const int64_t id = IDField(cfg.StateMachines[m]);
    if (id < 0) continue;
    for (const Entity& e : pop[m]) last[m] = std::max(last[m], e.Fields[static_cast<size_t>(id)].I);
  }
  return last;
}

size_t Create(const model::Config& cfg, Births& births, model::MachineIdx m, model::StateIdx state, random::Pcg& rng,
              const std::vector<std::pair<model::FieldIdx, Cell>>& overrides) {
  const model::StateMachine& sm = cfg.StateMachines[static_cast<size_t>(m)];
  Entity e;
  e.State = state >= 0 ? state : sm.InitState;
  for (const model::Field& f : sm.Fields) {
    // A dimension keeps its index in the integer half of the cell, where CreatedEntry looks it up.
    e.Fields.push_back(
        {.I = f.ValueType == model::ValueTypeEnum::kDimension ? f.InitDim : f.InitInt, .F = f.InitFloat});
  }
  if (const int64_t id = IDField(sm); id >= 0)
    e.Fields[static_cast<size_t>(id)].I = ++births.LastID[static_cast<size_t>(m)];
  e.Refs.assign(sm.ReferenceSlots.size(), Handle{});
  e.Children.assign(sm.CollectionSlots.size(), {});
  // Overrides follow the initial values so that they win, and precede the draws, which receive the
  // entity with them in place. Both draws use one generator, so swapping them would change what a
  // given seed produces.
  for (const auto& [field, cell] : overrides) e.Fields[static_cast<size_t>(field)] = cell;
  DrawTaxonomies(cfg, sm, e, rng);
  DrawCatalogs(cfg, sm, e, rng, births.Dimensions);
  e.Passive = e.State >= 0 && sm.States[static_cast<size_t>(e.State)].PassiveOnEntry;
  std::vector<Entity>& rows = (*births.Pop)[static_cast<size_t>(m)];
  // Growing the rows may move them in memory, so pointers to this machine's entities must not be
  // held across a call; the returned row number stays usable.
  rows.push_back(std::move(e));
  return rows.size() - 1;
}

// The entry of an entity that became active: its state and every field that is not the system's.
telemetry::EventLogEntry CreatedEntry(const model::Config& cfg, const Population& pop, const model::StateMachine& m,
                                      const Entity& e, int64_t turn, const model::DimensionRegistry& dims) {
  telemetry::EventLogEntry entry{.Turn = turn,
                                 .EntityType = m.Name,
                                 .InstanceID = DisplayID(m, e),
                                 .ActionType = std::string(telemetry::kEntityCreated)};
  // The first matching branch decides how a cell is shown, so the order matters: a location is
  // formatted as a place before its value type is looked at.
  for (size_t f = 0; f < m.Fields.size(); ++f) {
    const model::Field& field = m.Fields[f];
    if (field.IsSystem) continue;
    if (field.Category == "location") {
      // A location shows as the place it names: "row:col", empty when unplaced.
      entry.Fields[field.Name] = spatial::Format(cfg.Environment.get(), spatial::LocationID(e.Fields[f].I));
    } else if (field.ValueType == model::ValueTypeEnum::kFloat) {
      entry.Fields[field.Name] = e.Fields[f].F;
    } else if (field.IsTimestamp && cfg.Timing) {
      // A timestamp shows the simulated time of its turn; one not stamped yet shows none.
      const std::optional<std::string> at = model::FormatTimestampField(e.Fields[f].I, *cfg.Timing);
      entry.Fields[field.Name] = at ? canonjson::Value(*at) : canonjson::Value(nullptr);
    } else if (field.ValueType == model::ValueTypeEnum::kDimension) {
      entry.Fields[field.Name] = DimensionText(dims, e.Fields[f].I);
    } else if (!field.TaxonomyName.empty()) {
      // A taxonomy field shows its value's text.
      entry.Fields[field.Name] = model::ResolveTaxonomyValue(cfg, field, e.Fields[f].I);
    } else if (const std::string label =
                   field.Func == "random" ? model::ResolveCatalogValue(cfg.Catalogs.get(), e.Fields[f].I, field) : "";
               !label.empty()) {
      // A field drawn from a catalog shows the label of the entry it holds.
      entry.Fields[field.Name] = label;
    } else {
      // Plain integers end here, as do timestamps without a configured timing and catalog fields
      // whose label came back empty.
      entry.Fields[field.Name] = e.Fields[f].I;
    }
  }
  for (size_t slot = 0; slot < m.ReferenceSlots.size(); ++slot) {
    const Handle target = e.Refs[slot];
    // An unset reference gets no key at all, rather than an empty text.
    if (target.Machine < 0) continue;
    entry.ReferenceIDs[m.ReferenceSlots[slot].Name] =
        DisplayID(cfg.StateMachines[static_cast<size_t>(target.Machine)],
                  pop[static_cast<size_t>(target.Machine)][static_cast<size_t>(target.Row)]);
  }
  if (e.State >= 0) entry.ToState = m.States[static_cast<size_t>(e.State)].Name;
  return entry;
}

canonjson::Value DimensionText(const model::DimensionRegistry& dims, int64_t idx) {
  const std::optional<std::string_view> text = dims.Resolve(static_cast<model::DimensionIdx>(idx));
  return text ? canonjson::Value(std::string(*text)) : canonjson::Value(nullptr);
}

void Stamp(Entity& e, const std::vector<model::FieldIdx>& fields, int64_t turn) {
  for (model::FieldIdx f : fields) {
    // A turn already written is kept: at turn 12, cells -1 and 5 become 12 and 5.
    if (e.Fields[static_cast<size_t>(f)].I < 0) e.Fields[static_cast<size_t>(f)].I = turn;
  }
}

std::string DisplayID(const model::StateMachine& m, const Entity& e) {
  const int64_t id = IDField(m);
  return id >= 0 ? model::FormatID(m.Name, e.Fields[static_cast<size_t>(id)].I) : "";
}

}  // namespace ot::reference
