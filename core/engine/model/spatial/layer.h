// Layers of an environment and the entries of its map legend.
//
//   Layer food{.Name = "food", .Float = true, .InitAuthored = 0.5,
//              .Cells = std::make_shared<ConstCells>(ConstCells{{.F = 0.5, .Float = true}})};
//
// Plain records; the compiler fills them and they are read-only afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/engine/model/spatial/cells.h"
#include "core/engine/model/spatial/number.h"

namespace ot::spatial {

// Positions in Layers of an environment and in Attrs of a graph; -1 means none.
using LayerIdx = int64_t;
using AttrIdx = int64_t;

// An `init` written as an expression block: the expression's source text.
struct InitExpression {
  std::string Expr{};
  bool operator==(const InitExpression&) const = default;
};

// A list, or a mapping other than an expression block, written as a layer's `init`: its
// printed form ("[1 2]", "map[a:1]"), cut as messages cut values.
struct InitComposite {
  std::string Printed{};
  bool operator==(const InitComposite&) const = default;
};

// A layer's `init` as written, of its authored kind: absent, an integer, a float, a truth value,
// a text, an expression block, or another list or mapping.
using AuthoredInit = std::variant<std::monostate, int64_t, double, bool, std::string, InitExpression, InitComposite>;

struct Layer {
  std::string Name{};
  bool Float = false;           // a float layer; otherwise an integer layer
  AuthoredInit InitAuthored{};  // kept for display and projection
  spatial::Cells Cells{};       // monostate when the layer has no storage
};

// One map legend character and what it paints.
struct LegendEntry {
  std::string Char{};              // the map character, as text
  std::string Marker{};            // the marker it places; empty for none
  std::vector<LayerIdx> Layers{};  // the layers it paints
  std::vector<Number> Values{};    // parallel to Layers
};

}  // namespace ot::spatial
