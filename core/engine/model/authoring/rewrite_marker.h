// Records that the compiler writes into the authored document when it rewrites an
// update_reference action into a message with a generated handler. They stand in a `RawValue`
// (an action's `value` or a payload entry) in place of a value read from the text, and later
// passes tell them apart by their type:
//
//   authoring::RawValue v = authoring::Marked(authoring::SyntheticUpdateReferenceHandler{});
//   if (authoring::MarkerOf<authoring::SyntheticUpdateReferenceHandler>(v)) { ... }
//   authoring::MarkerOf<authoring::DimensionLiteral>(plain_value);   // null: no marker
//
// A value read from the text never carries one.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "core/engine/model/authoring/condition_value.h"

namespace ot::authoring {

// The keys of an update_reference as written; `Value` is the authored value itself, never a
// marker.
struct AuthoredUpdateRef {
  std::string Target;
  std::string Field;
  std::string Operator;
  RawValue Value;

  bool operator==(const AuthoredUpdateRef&) const = default;
};

// On the emit_message action that took the place of an update_reference.
struct UpdateReferenceAnnotation {
  AuthoredUpdateRef Authored;
  bool operator==(const UpdateReferenceAnnotation&) const = default;
};

// On the placeholder action that took the place of an update_reference that could not be
// rewritten; its failure is reported already.
struct BrokenUpdateReference {
  AuthoredUpdateRef Authored;
  bool operator==(const BrokenUpdateReference&) const = default;
};

// On the update action of a generated handler.
struct SyntheticUpdateReferenceHandler {
  bool operator==(const SyntheticUpdateReferenceHandler&) const = default;
};

// A payload value meant for a dimension field: its text is a dimension value, whatever it
// looks like.
struct DimensionLiteral {
  RawValue Value;
  bool operator==(const DimensionLiteral&) const = default;
};

struct RewriteMarker {
  std::variant<UpdateReferenceAnnotation, BrokenUpdateReference, SyntheticUpdateReferenceHandler, DimensionLiteral>
      Record;
  bool operator==(const RewriteMarker&) const = default;
};

// A value that holds only the marker.
template <class T>
RawValue Marked(T record) {
  RawValue value;
  value.marker = std::make_shared<const RewriteMarker>(RewriteMarker{std::move(record)});
  return value;
}

// The value's marker when it is a T; null otherwise (no marker, or another kind).
template <class T>
const T* MarkerOf(const RawValue& value) {
  return value.marker == nullptr ? nullptr : std::get_if<T>(&value.marker->Record);
}

}  // namespace ot::authoring
