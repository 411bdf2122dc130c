// The value a seed file's cell gives a field.
//
//   ParseValue(cfg, shop, stock_idx, "12");       // SeedValue{.Field = stock_idx, .Int = 12}
//   ParseValue(cfg, shop, stock_idx, "1.5");      // error: invalid int "1.5" (rule L1208)
//
// Pure apart from reading the environment's lazily filled caches; thread-safe.
#pragma once

#include <string_view>

#include "base/errors/error.h"
#include "core/engine/model/config.h"
#include "core/engine/model/machine.h"
#include "core/engine/model/seeding.h"

namespace ot::seedfile {

// The value type of the field's column. A machine whose conversion stopped early may lack the
// column mapping; the field's declared type stands in then.
model::ValueTypeEnum FieldValueType(const model::StateMachine& machine, model::FieldIdx field);

// The cell as a value of field `field` of `machine`, by the value type of the field's slot;
// only the member of that type is set. `field` must be a field of the machine.
//
// An integer field is read as the first that applies of:
//   - a location field: the location the environment resolves the text to. A failure, or a
//     tracked field's location on a cell the compiled layers block, is an error wrapping
//     errLocationCell;
//   - a taxonomy field: the index of the value (L1206 when the taxonomy has no such value;
//     "unknown taxonomy %q" when there is no such taxonomy);
//   - a field drawing from a catalog ("random"): the catalog row of the label (L1207);
//   - a signed decimal 64-bit integer, sign optional (L1208 "invalid int").
// A float field is a decimal or exponent number; infinities and NaN are accepted here and
// refused by the row's finiteness check (L1208 "invalid float", also out of range). A
// dimension field is the cell as written. Violations carry the machine's config path.
Result<model::SeedValue> ParseValue(const model::Config& cfg, const model::StateMachine& machine, model::FieldIdx field,
                                    std::string_view cell);

}  // namespace ot::seedfile
