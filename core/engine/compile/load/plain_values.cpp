/*
 * Converts YAML nodes to JSON values by recursion over the node kinds, and JSON values to plain
 * values by a visit on the stored alternative. NodeToJSON resolves aliases before it looks at a
 * node; scalars leave its switch and pass through a chain of tag checks that ends in text. The two
 * public steps share no state.
 */
#include "core/engine/compile/load/plain_values.h"

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "base/yaml/node.h"

namespace ot::load {
namespace {

model::JSONValue NodeToJSON(const yaml::Node& raw) {
  const yaml::Node& node = yaml::Resolve(raw);
  switch (node.kind) {
    case yaml::Kind::kSequence: {
      model::JSONValue::Array items;
      items.reserve(node.content.size());
      for (const yaml::Node* item : node.content) items.push_back(NodeToJSON(*item));
      return model::JSONValue{std::move(items)};
    }
    case yaml::Kind::kMapping: {
      model::JSONValue::Object members;
      // Content alternates keys and values, so the step is two, and the i + 1 bound leaves out a
      // key without a value. A repeated key keeps its last value.
      for (size_t i = 0; i + 1 < node.content.size(); i += 2) {
        members.insert_or_assign(std::string(yaml::Resolve(*node.content[i]).value), NodeToJSON(*node.content[i + 1]));
      }
      return model::JSONValue{std::move(members)};
    }
    case yaml::Kind::kDocument:
      if (node.content.empty()) return model::JSONValue{};
      return NodeToJSON(*node.content.front());
    case yaml::Kind::kScalar:
    case yaml::Kind::kAlias:
      break;
  }
  if (yaml::IsNull(node)) return model::JSONValue{};
  if (std::optional<bool> b = yaml::AsBool(node)) return model::JSONValue{*b};
  if (node.tag == "!!int") {
    if (std::optional<int64_t> i = yaml::AsInt64(node)) return model::JSONValue{*i};
    // 9223372036854775808 is one past int64 but fits uint64, so it becomes a double; larger values
    // may be rounded. An !!int that fits neither falls through to text.
    if (std::optional<uint64_t> u = yaml::AsUint64(node)) return model::JSONValue{static_cast<double>(*u)};
  }
  if (node.tag == "!!float") {
    if (std::optional<double> f = yaml::AsDouble(node)) return model::JSONValue{*f};
  }
  return model::JSONValue{std::string(node.value)};
}

}  // namespace

model::JSONValue RawToJSON(const authoring::RawValue& value) {
  if (value.node == nullptr) return model::JSONValue{};
  return NodeToJSON(*value.node);
}

model::PlainValue JSONToPlain(const model::JSONValue& value) {
  // The lambda captures the whole value because the list and table branch encodes that, not the
  // alternative v.
  return std::visit(
      [&value](const auto& v) -> model::PlainValue {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return std::monostate{};
        } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, int64_t> || std::is_same_v<T, double> ||
                             std::is_same_v<T, std::string>) {
          return v;
        } else {
          // Only a non-finite float fails to encode; a list holding one keeps no text.
          return model::PlainComposite{model::EncodeCompactJSON(value).value_or(std::string())};
        }
      },
      value.V);
}

}  // namespace ot::load
