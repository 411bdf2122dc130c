// Value kinds: what a value read from a message (a payload key, a sender's field) is, and
// whether it may be written where an action puts it.
//
//   ValueKind from = PayloadValueKind(cfg, schema.Read(slot));   // taxonomy "colour"
//   ValueKind to = FieldValueKind(machine.Fields[f]);             // int
//   CanWritePayload(from, to);                                    // true: an index is an int
//   MessageValueTarget dest = MessageValueTargetOf(cfg, machine, action);
//   // dest.Description "field \"energy\"", dest.Kind int, dest.Owner "Cow", dest.Typed true
//
// Plain functions over the compiled scenario; nothing is kept.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/engine/model/action.h"
#include "core/engine/model/config.h"
#include "core/engine/model/field.h"
#include "core/engine/model/machine.h"
#include "core/engine/model/path.h"

namespace ot::load {

enum class ValueKindBase : uint8_t {
  kNone = 0,
  kInt = 1,
  kFloat = 2,
  kTaxonomy = 3,   // Domain: the taxonomy's name
  kCatalog = 4,    // Domain: the catalog's name
  kDimension = 5,  // a free text
  kLocation = 6,
};

struct ValueKind {
  ValueKindBase Base = ValueKindBase::kNone;
  std::string Domain{};  // the taxonomy or catalog; empty for the other bases

  bool operator==(const ValueKind&) const = default;
};

// "int", "float", "taxonomy %q", "catalog %q", "dimension", "location"; "unknown" otherwise.
std::string String(const ValueKind& kind);

// The kind of a field's values: a location, a float, a dimension, a taxonomy value, a reference
// to a catalog row, or else an int (counters, catalog attributes).
ValueKind FieldValueKind(const model::Field& field);

// The kind of a payload key's values: a float, a dimension, a value of the taxonomy its domain
// names, or else an int.
ValueKind PayloadValueKind(const model::Config& cfg, const model::PayloadRead& read);

// Whether a payload value of kind `from` may be written to a place of kind `to`: the same kind;
// an int into a float; and any of int, taxonomy value and catalog reference into any other of
// these, except a value of one taxonomy into a place of another.
bool CanWritePayload(const ValueKind& from, const ValueKind& to);

// Where an action of a handler writes a value taken from the message.
struct MessageValueTarget {
  std::string Description{};  // "field %q" or "the set_next_wake delay"
  ValueKind Kind{};
  std::string Owner{};  // the machine that owns the destination
  bool Typed = false;   // false: the action writes no typed destination and nothing else is set
};

// The destination of `action` on `machine`: a set_next_wake's delay, an update of an own field,
// or an update through a path ending at a field of the machine reached. Any other action (an
// update of an environment layer, a path ending at a reference slot) has none.
MessageValueTarget MessageValueTargetOf(const model::Config& cfg, const model::StateMachine& machine,
                                        const model::Action& action);

}  // namespace ot::load
