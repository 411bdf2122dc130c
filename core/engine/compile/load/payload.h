// The payload of one emit site: its keys registered in the message's schema, each authored
// value turned into a payload cell, and each key's domain kept the same at every site.
//
//   payload: {amount: 3, who: self.name, kind: {taxonomy: fruit, value: apple},
//             total: {expr: "price * 2", fallback: 0}}
//   -> Literal 3 | FieldRead name | Literal apple's index of fruit | ExprOrElse (program later)
#pragma once

#include <map>
#include <span>
#include <string>
#include <vector>

#include "base/errors/error.h"
#include "core/engine/model/authoring/condition_value.h"
#include "core/engine/model/catalog_json.h"
#include "core/engine/model/config.h"
#include "core/engine/model/families.h"
#include "core/engine/model/machine.h"
#include "core/engine/model/message.h"
#include "core/engine/model/provenance/config_path.h"

namespace ot::load {

// The domain of a payload key (PayloadKey::Dim) beside a taxonomy index (0 or more):
inline constexpr model::TaxonomyIdx kNoTaxonomy = -1;  // a plain number
inline constexpr model::TaxonomyIdx kDimUnset = -2;    // no site has given the key yet
inline constexpr model::TaxonomyIdx kDimMarker = -3;   // a dimension: a text interned in the registry

// A payload cell and the domain of the key it implies.
struct BuiltCell {
  model::PayloadCell Cell{};
  model::TaxonomyIdx Dim = kNoTaxonomy;
};

// The cells of one emit site of message `message`, one per key of the schema after this site's
// keys are registered (monostate for a key the site does not send). The keys are taken in
// `order` (the authored key order), then any key `order` lacks, sorted. All keys are registered
// before any cell is built; the first failing key ends the payload, wrapped as
// "payload key %q: %w", and what was registered stays. A domain conflict comes back unwrapped.
Result<std::vector<model::PayloadCell>> BuildPayload(model::Config& cfg, model::MessageIdx message,
                                                     const model::EmitSite& site,
                                                     const std::map<std::string, authoring::RawValue>& payload,
                                                     std::span<const std::string> order,
                                                     const model::StateMachine& machine);

// One cell: an expression mapping, a taxonomy mapping, "self.<field>", a dimension literal of
// the update_reference rewriting, or a number.
Result<BuiltCell> PayloadCell(model::Config& cfg, const authoring::RawValue& value, const model::StateMachine& machine,
                              const provenance::ConfigPath& at);

// {taxonomy: <name>, value: <one of its values>}: an int literal of the value's index, and the
// taxonomy's index as the domain.
Result<BuiltCell> CategoricalPayloadCell(const model::Config& cfg, const model::JSONValue::Object& mapping,
                                         const provenance::ConfigPath& at);

// An integer or a float, as an int or float value without taxonomy.
Result<model::PayloadValue> LiteralPayloadCell(const model::JSONValue& value, const provenance::ConfigPath& at);

// {expr: <text>} or {expr: <text>, fallback: <number>}: an Expr or ExprOrElse whose program is
// compiled later, in the emit site's scope.
Result<BuiltCell> ExprPayloadCell(const model::JSONValue::Object& mapping, const provenance::ConfigPath& at);

// Records the domain a site's cell implies for the key at `slot`, or refuses one that differs
// from the domain recorded first (F0603, F0604, F0605); the recorded domain stays.
Status RecordPayloadDim(model::Config& cfg, model::MessageIdx message, int64_t slot, model::TaxonomyIdx dim,
                        const provenance::ConfigPath& at);

}  // namespace ot::load
