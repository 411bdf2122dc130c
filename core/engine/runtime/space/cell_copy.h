// A full copy of a layer's cell storage, of the same kind and width.
//
//   spatial::Cells mine = CopyCells(world.Layer(food).Cells);   // shares nothing with the original
//
// Pure; allocates the copy.
#pragma once

#include <memory>
#include <type_traits>
#include <variant>

#include "core/engine/model/spatial/cells.h"

namespace ot::space {

inline spatial::Cells CopyCells(const spatial::Cells& cells) {
  return std::visit(
      [](const auto& held) -> spatial::Cells {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return std::monostate{};
        } else {
          return std::make_shared<typename T::element_type>(*held);
        }
      },
      cells);
}

}  // namespace ot::space
