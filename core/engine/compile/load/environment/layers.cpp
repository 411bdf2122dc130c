/*
 * Turns the authored layers of a grid into the environment's layer list. DeclareLayers walks the
 * given name order, ConvertLayer builds one layer and collects its problems, and LayerValue turns
 * the decoded init into the layer's number. Layers and LayerIndex must stay in step, since an
 * index is a position in the list. Problems do not undo the work: valid layers are stored even
 * when the returned status is an error.
 */
#include "core/engine/compile/load/environment/layers.h"

#include <cmath>
#include <memory>

#include "base/errors/error_list.h"
#include "base/printfmt/printfmt.h"
#include "base/yaml/node.h"
#include "base/yaml/resolve.h"
#include "core/engine/compile/load/environment/rules.h"
#include "core/engine/issue/rule.h"
#include "core/engine/model/authoring/field.h"
#include "core/engine/model/provenance/config_path.h"

namespace ot::environment {
namespace {

// What the scenario view shows for a layer: the init as written, of its authored kind.
spatial::AuthoredInit AuthoredInitOf(const authoring::RawValue& init) {
  // Tested first because an expression is itself a mapping and would otherwise be kept as a
  // printed composite.
  if (std::optional<std::string> expr = authoring::InitExpression(init)) return spatial::InitExpression{*expr};
  if (!Given(init)) return std::monostate{};
  const yaml::Node& node = yaml::Resolve(*init.node);
  if (node.kind != yaml::Kind::kScalar) return spatial::InitComposite{printfmt::Sprintf("%v", Printable(init))};
  const yaml::ScalarValue scalar = yaml::ValueOf(node);
  // Without this step true would reach the last line and be kept as the text "true".
  if (scalar.kind == yaml::ValueKind::kBool) return scalar.bool_value;
  const DecodedValue value = Decode(init);
  if (const int64_t* i = std::get_if<int64_t>(&value)) return *i;
  if (const double* f = std::get_if<double>(&value)) return *f;
  return std::string(node.value);
}

bool IsMapping(const authoring::RawValue& value) {
  return value.node != nullptr && yaml::Resolve(*value.node).kind == yaml::Kind::kMapping;
}

}  // namespace

Result<spatial::Number> LayerValue(bool is_float, const DecodedValue& value) {
  struct Visitor {
    bool is_float;
    // No init, or one that was not decoded, gives 0 of the layer's own kind.
    Result<spatial::Number> operator()(std::monostate) const { return spatial::Number{.Float = is_float}; }
    Result<spatial::Number> operator()(int64_t n) const {
      return spatial::Number{.I = n, .F = static_cast<double>(n), .Float = is_float};
    }
    Result<spatial::Number> operator()(double v) const {
      // An infinity or NaN would spread through every cell a rule or a path cost reads it from.
      if (!std::isfinite(v)) return Fail(printfmt::Sprintf("%v is not a finite number", v));
      // Follows the finite check, so NaN on an int layer is reported as not finite and not as a
      // float.
      if (!is_float) return Fail(printfmt::Sprintf("%v is a float, but the layer is int", v));
      return spatial::Number{.F = v, .Float = true};
    }
    Result<spatial::Number> operator()(const OtherValue& other) const {
      return Fail(printfmt::Sprintf("%v is not a number", other.Printed));
    }
  };
  return std::visit(Visitor{is_float}, value);
}

PassResult<spatial::Layer> ConvertLayer(std::string_view name, const authoring::RawEnvLayer& authored) {
  const auto path = provenance::ConfigPath::Environment().Layer(name);
  ErrorList errors;
  spatial::Layer layer{.Name = std::string(name), .InitAuthored = AuthoredInitOf(authored.Init)};

  // Only an error is added: conversion goes on and the layer is still declared.
  if (name == "marker") {
    errors.Add(issue::Violation{
        ruleEnvLayer, path, {name, "marker is the legend's reserved key, so no layer may take the name"}}
                   .AsError());
  }
  if (authored.Type != "int" && authored.Type != "float") {
    errors.Add(issue::Violation{
        ruleEnvLayer, path.Property("type"), {name, printfmt::Sprintf("type %q must be int or float", authored.Type)}}
                   .AsError());
    // The layer leaves without cells, which is how DeclareLayers knows to skip it.
    return {std::move(layer), std::move(errors)};
  }
  layer.Float = authored.Type == "float";

  DecodedValue init = std::monostate{};
  if (authoring::InitExpression(authored.Init).has_value()) {
    // Compiled with the environment rules; until then the layer holds 0.
  } else if (IsMapping(authored.Init)) {
    // Reached by mappings that are no valid expression, such as one with an empty expr or an extra
    // key.
    errors.Add(issue::Violation{
        ruleEnvLayer, path.Property("init"), {name, "init must be a number or { expr: \"<expression>\" }"}}
                   .AsError());
  } else {
    init = Decode(authored.Init);
  }
  Result<spatial::Number> value = LayerValue(layer.Float, init);
  if (!value) {
    errors.Add(
        issue::Violation{ruleEnvLayer, path.Property("init"), {name, "init " + value.error().message()}}.AsError());
    // A 0 replaces the refused init, so the layer exists and blocked_by can still name it.
    value = spatial::Number{.Float = layer.Float};
  }
  layer.Cells = std::make_shared<spatial::ConstCells>(spatial::ConstCells{.Value = *value});
  return {std::move(layer), std::move(errors)};
}

Status DeclareLayers(const authoring::RawEnvironment& block, std::span<const std::string> layer_order,
                     spatial::Environment& env) {
  ErrorList errors;
  for (const std::string& name : layer_order) {
    const auto authored = block.Layers.find(name);
    // The order lists the block's own layer names; a name it lacks has nothing to declare.
    if (authored == block.Layers.end()) continue;
    auto [layer, problems] = ConvertLayer(name, authored->second);
    errors.Add(problems.Join());
    if (std::holds_alternative<std::monostate>(layer.Cells)) continue;
    // The index is taken before the push, when the list's size equals the new layer's position: 0
    // for the first.
    env.LayerIndex[name] = static_cast<spatial::LayerIdx>(env.Layers.size());
    env.Layers.push_back(std::move(layer));
  }
  return errors.Join();
}

}  // namespace ot::environment
