/*
 * Reads one cell from whichever storage a layer uses, by visiting the variant with a reader that
 * has one overload per storage kind. The index is not checked, so callers must keep it in range.
 */
#include "core/engine/model/spatial/cells.h"

#include <cstddef>

namespace ot::spatial {
namespace {

Number Int(int64_t v) { return Number{.I = v}; }

struct Reader {
  size_t i;
  Number operator()(const std::monostate&) const { return Number{}; }
  Number operator()(const std::shared_ptr<BitCells>& c) const {
    // Cell 70 is bit 6 of word 1: 70 / 64 = 1 and 70 % 64 = 6.
    return Int(static_cast<int64_t>((c->Values[i / 64] >> (i % 64)) & 1));
  }
  Number operator()(const std::shared_ptr<Int8Cells>& c) const { return Int(c->Values[i]); }
  Number operator()(const std::shared_ptr<Int16Cells>& c) const { return Int(c->Values[i]); }
  Number operator()(const std::shared_ptr<Int32Cells>& c) const { return Int(c->Values[i]); }
  Number operator()(const std::shared_ptr<Int64Cells>& c) const { return Int(c->Values[i]); }
  Number operator()(const std::shared_ptr<FloatCells>& c) const { return Number{.F = c->Values[i], .Float = true}; }
  // Two steps: the shared map gives the cell's palette index, which selects this layer's number.
  Number operator()(const std::shared_ptr<PaletteCells>& c) const { return c->Values[c->Index->Values[i]]; }
  Number operator()(const std::shared_ptr<ConstCells>& c) const { return c->Value; }
};

}  // namespace

Number Read(const Cells& cells, int64_t i) { return std::visit(Reader{static_cast<size_t>(i)}, cells); }

}  // namespace ot::spatial
