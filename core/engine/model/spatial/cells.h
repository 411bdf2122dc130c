// Cells: the storage of one layer's values, one case per storage kind.
//
//   Cells cells = std::make_shared<Int8Cells>(Int8Cells{.Values = {1, -2, 3}});
//   Read(cells, 1);                              // Number{.I = -2}
//   Read(Cells{}, 0);                            // the zero Number: no storage
//
// Every case is held by shared pointer, so a layer list copied into a derived environment
// shares its storage. The compiler produces ConstCells and PaletteCells (read-only); the
// runtime turns them into the plain kinds before writing. Storage is not locked: it is written
// only by the one task that owns the layer, and read-only while shared.
#pragma once

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "core/engine/model/spatial/number.h"

namespace ot::spatial {

// One palette index per grid cell: the map character at that cell. Shared by every palette
// layer of a grid drawn from a map.
struct MapIndex {
  std::vector<uint8_t> Values{};
};

// Integers 0 or 1, bit (i mod 64) of word i/64, least significant bit first.
struct BitCells {
  std::vector<uint64_t> Values{};
  int64_t Count = 0;  // cells; Values holds ceil(Count/64) words
};
struct Int8Cells {
  std::vector<int8_t> Values{};
};
struct Int16Cells {
  std::vector<int16_t> Values{};
};
struct Int32Cells {
  std::vector<int32_t> Values{};
};
struct Int64Cells {
  std::vector<int64_t> Values{};
};
struct FloatCells {
  std::vector<double> Values{};
};
// Cell i reads Values[Index->Values[i]].
struct PaletteCells {
  std::shared_ptr<const spatial::MapIndex> Index{};
  std::vector<Number> Values{};  // one per palette index
};
// Every cell reads Value.
struct ConstCells {
  Number Value{};
};

// A layer's storage; monostate when the layer has none. A case never holds a null pointer.
using Cells = std::variant<std::monostate, std::shared_ptr<BitCells>, std::shared_ptr<Int8Cells>,
                           std::shared_ptr<Int16Cells>, std::shared_ptr<Int32Cells>, std::shared_ptr<Int64Cells>,
                           std::shared_ptr<FloatCells>, std::shared_ptr<PaletteCells>, std::shared_ptr<ConstCells>>;

// Cell i of the storage; the zero integer when there is none. The caller guarantees
// 0 <= i < the cell count. Allocation-free.
Number Read(const Cells& cells, int64_t i);

}  // namespace ot::spatial
