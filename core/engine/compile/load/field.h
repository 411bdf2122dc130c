// A machine's fields and their columnar layout.
//
//   model::StateMachine m{.Name = "Cow", .Passive = raw.passive};
//   ErrorList errors;
//   auto [fields, err] = ConvertFields(m.Name, cfg.Taxonomy, &cfg.Catalogs, cfg.Dimensions, warnings, raw.fields);
//   m.Fields = std::move(fields);                      // kept even when err is set
//   errors.Add(err);
//   errors.Add(ExpandFamilies(m, raw.fields.families, &cfg.Catalogs));
//   errors.Add(CheckInitsFinite(m.Name, raw.fields));
//   errors.Add(ExpandHistories(m));
//   errors.Add(BuildFieldMapping(m));                  // FieldIndex, FieldMapping, counts
//   ... convert the states ...
//   errors.Add(ResolveTimestampTriggers(m, raw.fields.timestamp));
//
// The field list is, in order: the system fields ID, TurnNumber and Age; the taxonomy,
// catalog, counter, dimension, measure, timestamp and location fields as authored; the members
// of each family; the K ring fields of each field with history; and HistoryHead when some ring
// exists. Every field takes the next column of its value type's group (int, float or
// dimension), so ID, TurnNumber and Age are int columns 0, 1 and 2.
//
// Every operation reports each problem it finds as an issue::Violation and returns them joined
// in the order found (none when there was nothing to report). A field whose declaration fails
// is left out; every other problem leaves the fields in place. The calls must run in the order
// above on one machine, from one thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/error.h"
#include "core/engine/issue/rule.h"
#include "core/engine/model/authoring/field.h"
#include "core/engine/model/catalog.h"
#include "core/engine/model/dimension.h"
#include "core/engine/model/field.h"
#include "core/engine/model/machine.h"
#include "core/engine/model/taxonomy.h"

namespace ot::load {

// The deepest history ring a field may declare.
inline constexpr int64_t kMaxHistoryDepth = 64;

// The field list of machine `machine` from its authored block, starting with the system fields.
// Dimension fields intern their initial texts in `dimensions`; a from_catalog attribute whose
// values mix types adds J1009 to `warnings`. `catalogs` may be null (no catalogs declared).
// The list is meant to be kept even when an error comes back: it holds every field whose
// declaration succeeded. Raises A0103, J1013, J1014, J1008 and A0102.
std::pair<std::vector<model::Field>, std::optional<Error>> ConvertFields(
    std::string_view machine, const std::map<std::string, model::TaxonomyDefinition>& taxonomies,
    const model::CatalogMap* catalogs, model::DimensionRegistry& dimensions, issue::Warnings& warnings,
    const authoring::RawFields& fields);

// Appends one int field per catalog entry for each family, fills Families and FamilyIndex.
// A family over an unknown catalog (J1007) adds nothing. `catalogs` may be null.
Status ExpandFamilies(model::StateMachine& machine, std::span<const authoring::RawFamilyField> families,
                      const model::CatalogMap* catalogs);

// Refuses a float `init` of a counter, measure or family that is infinite or not a number
// (A0129), and one of a counter or family that does not truncate into a signed 64-bit integer
// (A0135).
Status CheckInitsFinite(std::string_view machine, const authoring::RawFields& fields);

// Appends the ring fields of every field that declares history, then HistoryHead when a ring
// was made; fills Histories. Reads Passive. Raises N1400, N1401 and N1402; such a field gets
// no ring.
Status ExpandHistories(model::StateMachine& machine);

// Fills FieldIndex, FieldMapping, the three column counts, AgeIdx, TurnIdx and HistoryHeadIdx
// from Fields. A repeated name raises A0107 and then names its last field.
Status BuildFieldMapping(model::StateMachine& machine);

// Binds each timestamp field to its trigger: CreateTimestampFields for on: create, a state's
// EnterTimestampFields for on: enter. Needs FieldIndex, States and StateIndex. Raises A0122 to
// A0125; a timestamp whose field is not in FieldIndex ends the walk with a plain error that
// replaces everything collected so far.
Status ResolveTimestampTriggers(model::StateMachine& machine, std::span<const authoring::RawTimestampField> timestamps);

}  // namespace ot::load
