// Layer declaration, shared by grid and topology environments.
//
//   env.LayerIndex;   // empty
//   Status err = DeclareLayers(block, layer_order, env);
//   env.Layers[env.LayerIndex.at("food")].Cells;   // ConstCells holding food's init
//
// Every declared layer starts as one constant over all cells, whatever the environment's size;
// a map legend or a nodes file replaces that storage later. A layer whose init is an expression
// starts as the constant 0 of its kind: the expression is compiled with the environment rules.
// Pure functions of their arguments; errors are R1801 violations at environment.layers.<name>.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/errors/error.h"
#include "base/errors/error_list.h"
#include "core/engine/compile/load/environment/decoded_value.h"
#include "core/engine/model/authoring/environment.h"
#include "core/engine/model/spatial/environment.h"

namespace ot::environment {

// Appends each layer of `layer_order` (names of block.Layers in declared order) to env.Layers
// and env.LayerIndex; a layer whose type is refused is left out. Returns every layer's
// violations joined, in layer order.
Status DeclareLayers(const authoring::RawEnvironment& block, std::span<const std::string> layer_order,
                     spatial::Environment& env);

// One layer from its authored entry, with the problems found. A type other than "int" or
// "float" gives a layer without cell storage (not to be declared); any other problem still
// gives a usable layer.
PassResult<spatial::Layer> ConvertLayer(std::string_view name, const authoring::RawEnvLayer& authored);

// The Number a value gives a layer (or edge attribute) of the given kind, with its Float flag
// set to that kind: absent is 0, an integer suits both kinds, a finite float only a float
// target. The error's text ("2.5 is a float, but the layer is int", "+Inf is not a finite
// number", "x is not a number") is meant to be wrapped into the caller's own rule.
Result<spatial::Number> LayerValue(bool is_float, const DecodedValue& value);

}  // namespace ot::environment
