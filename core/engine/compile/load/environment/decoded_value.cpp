#include "core/engine/compile/load/environment/decoded_value.h"

#include <map>
#include <string>

#include "base/yaml/node.h"
#include "base/yaml/resolve.h"

namespace ot::environment {
namespace {

gofmt::Arg PrintableNode(const yaml::Node& raw);

// Go prints a decoded mapping as map[k1:v1 k2:v2] with its keys sorted.
gofmt::Arg PrintableMapping(const yaml::Node& node) {
  std::map<std::string, std::string> entries;
  for (size_t i = 0; i + 1 < node.content.size(); i += 2) {
    entries.insert_or_assign(yaml::Resolve(*node.content[i]).value,
                             gofmt::Sprintf("%v", PrintableNode(*node.content[i + 1])));
  }
  std::string text = "map[";
  bool first = true;
  for (const auto& [key, value] : entries) {
    if (!first) text += ' ';
    first = false;
    text += key + ":" + value;
  }
  return gofmt::Arg(text + "]");
}

gofmt::Arg PrintableScalar(const yaml::Node& node) {
  const yaml::ScalarValue v = yaml::ValueOf(node);
  switch (v.kind) {
    case yaml::ValueKind::kNull: return gofmt::Arg();
    case yaml::ValueKind::kBool: return gofmt::Arg(v.bool_value);
    case yaml::ValueKind::kInt: return gofmt::Arg(v.int_value);
    case yaml::ValueKind::kUint: return gofmt::Arg(v.uint_value);
    case yaml::ValueKind::kFloat: return gofmt::Arg(v.float_value);
    case yaml::ValueKind::kString:
    case yaml::ValueKind::kInvalid: return gofmt::Arg(node.value);
  }
  return gofmt::Arg(node.value);
}

gofmt::Arg PrintableNode(const yaml::Node& raw) {
  const yaml::Node& node = yaml::Resolve(raw);
  switch (node.kind) {
    case yaml::Kind::kSequence: {
      gofmt::Arg::List items;
      items.reserve(node.content.size());
      for (const yaml::Node* item : node.content) items.push_back(PrintableNode(*item));
      return gofmt::Arg(std::move(items));
    }
    case yaml::Kind::kMapping: return PrintableMapping(node);
    case yaml::Kind::kDocument:
      if (node.content.empty()) return gofmt::Arg();
      return PrintableNode(*node.content.front());
    case yaml::Kind::kScalar:
    case yaml::Kind::kAlias: return PrintableScalar(node);
  }
  return PrintableScalar(node);
}

}  // namespace

DecodedValue Decode(const authoring::RawValue& value) {
  if (value.node == nullptr) return std::monostate{};
  const yaml::Node& node = yaml::Resolve(*value.node);
  if (node.kind == yaml::Kind::kScalar) {
    const yaml::ScalarValue v = yaml::ValueOf(node);
    switch (v.kind) {
      case yaml::ValueKind::kNull: return std::monostate{};
      case yaml::ValueKind::kInt: return v.int_value;
      case yaml::ValueKind::kUint: return static_cast<double>(v.uint_value);
      case yaml::ValueKind::kFloat: return v.float_value;
      case yaml::ValueKind::kBool:
      case yaml::ValueKind::kString:
      case yaml::ValueKind::kInvalid: break;
    }
  }
  return OtherValue{PrintableNode(node)};
}

gofmt::Arg Printable(const authoring::RawValue& value) {
  if (value.node == nullptr) return gofmt::Arg();
  return PrintableNode(*value.node);
}

}  // namespace ot::environment
