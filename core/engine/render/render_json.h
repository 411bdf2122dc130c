// The field descriptors of the display records, for writers that embed them in larger records.
#pragma once

#include <array>

#include "core/engine/render/json_record.h"
#include "core/engine/render/render.h"

namespace ot::render {

template <>
struct Describe<Distribution> {
  static const std::array<FieldDesc<Distribution>, 6> kFields;
};
template <>
struct Describe<Predicate> {
  static const std::array<FieldDesc<Predicate>, 3> kFields;
};
template <>
struct Describe<Rendered> {
  static const std::array<FieldDesc<Rendered>, 22> kFields;
};

}  // namespace ot::render
