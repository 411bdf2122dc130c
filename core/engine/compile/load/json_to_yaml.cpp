#include "core/engine/compile/load/json_to_yaml.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/printfmt/printfmt.h"
#include "base/yaml/yaml.h"

namespace ot::load {
namespace {

// A value with no identity beyond its content: a scalar, a list, or a table whose keys are kept
// in NaturalLess order. The default value is null, which is what the decoder gives a null node.
struct ConfigValue {
  enum class Shape { kScalar, kList, kTable };
  Shape shape = Shape::kScalar;
  yaml::ScalarValue scalar{.kind = yaml::ValueKind::kNull};
  std::string text;  // a scalar's text, kept for strings
  std::vector<ConfigValue> list;
  // A table as parallel lists (a pair would need ConfigValue complete here), in key order.
  std::vector<std::string> keys;
  std::vector<ConfigValue> values;
};

}  // namespace
}  // namespace ot::load

// Reads any node into a ConfigValue. Tables go through the decoder's string maps, so a repeated
// key is reported as the decoder reports it.
template <>
struct ot::yaml::Record<ot::load::ConfigValue> {
  static constexpr std::string_view kName = "interface {}";
  static constexpr bool kNullItemsKept = true;  // any value, null included, keeps its place
  static ot::Status Read(const ot::yaml::Node& node, ot::load::ConfigValue& out);
};

ot::Status ot::yaml::Record<ot::load::ConfigValue>::Read(const ot::yaml::Node& node, ot::load::ConfigValue& out) {
  using ot::load::ConfigValue;
  out = ConfigValue{};
  switch (node.kind) {
    case Kind::kSequence:
      out.shape = ConfigValue::Shape::kList;
      return Decode(node, out.list);
    case Kind::kMapping: {
      out.shape = ConfigValue::Shape::kTable;
      std::map<std::string, ConfigValue> table;
      Status decoded = Decode(node, table);
      std::vector<std::string> keys;
      for (const auto& entry : table) keys.push_back(entry.first);
      std::sort(keys.begin(), keys.end(), ot::load::NaturalLess);
      for (const std::string& key : keys) out.values.push_back(std::move(table.at(key)));
      out.keys = std::move(keys);
      return decoded;
    }
    default:
      out.scalar = ValueOf(node);
      out.text = node.value;
      return {};
  }
}

namespace ot::load {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Compares two runs of digits by their numeric value, without limit on their length.
int CompareNumbers(std::string_view a, std::string_view b) {
  auto significant = [](std::string_view digits) {
    size_t first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view() : digits.substr(first);
  };
  a = significant(a);
  b = significant(b);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// <0, 0, >0 as `a` sorts before, with, or after `b`, digit runs compared by value.
int NaturalCompare(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      size_t end_a = i;
      while (end_a < a.size() && IsDigit(a[end_a])) ++end_a;
      size_t end_b = j;
      while (end_b < b.size() && IsDigit(b[end_b])) ++end_b;
      if (int c = CompareNumbers(a.substr(i, end_a - i), b.substr(j, end_b - j)); c != 0) return c;
      i = end_a;
      j = end_b;
      continue;
    }
    unsigned char ca = static_cast<unsigned char>(a[i]);
    unsigned char cb = static_cast<unsigned char>(b[j]);
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  if (i == a.size() && j == b.size()) return 0;
  return i == a.size() ? -1 : 1;
}

// The text and tag a number is written with.
std::pair<std::string, std::string> NumberText(const yaml::ScalarValue& value) {
  switch (value.kind) {
    case yaml::ValueKind::kInt:
      return {std::to_string(value.int_value), "!!int"};
    case yaml::ValueKind::kUint:
      return {std::to_string(value.uint_value), "!!int"};
    default:
      break;
  }
  double v = value.float_value;
  if (std::isnan(v)) return {".nan", "!!float"};
  if (std::isinf(v)) return {v < 0 ? "-.inf" : ".inf", "!!float"};
  std::string text = printfmt::FormatG(v);  // 1.0 gives "1", which reads back as an integer
  std::string tag(yaml::PlainTag(text));
  return {std::move(text), std::move(tag)};
}

const yaml::Node& Build(yaml::Document& doc, const ConfigValue& value) {
  switch (value.shape) {
    case ConfigValue::Shape::kList: {
      yaml::Node& list = yaml::NewSequence(doc);
      for (const ConfigValue& item : value.list) yaml::Append(doc, list, Build(doc, item));
      return list;
    }
    case ConfigValue::Shape::kTable: {
      yaml::Node& table = yaml::NewMapping(doc);
      for (size_t i = 0; i < value.keys.size(); ++i) {
        yaml::Append(doc, table, yaml::NewScalar(doc, value.keys[i]), Build(doc, value.values[i]));
      }
      return table;
    }
    case ConfigValue::Shape::kScalar:
      break;
  }
  switch (value.scalar.kind) {
    case yaml::ValueKind::kNull:
      return yaml::NewScalar(doc, "null", "!!null");
    case yaml::ValueKind::kBool:
      return yaml::NewScalar(doc, value.scalar.bool_value ? "true" : "false", "!!bool");
    case yaml::ValueKind::kInt:
    case yaml::ValueKind::kUint:
    case yaml::ValueKind::kFloat: {
      auto [text, tag] = NumberText(value.scalar);
      return yaml::NewScalar(doc, std::move(text), std::move(tag));
    }
    case yaml::ValueKind::kString:
    case yaml::ValueKind::kInvalid:
      break;
  }
  yaml::Node& text = yaml::NewScalar(doc, value.text);
  if (value.text.find('\n') != std::string::npos) text.style = yaml::kLiteral;
  return text;
}

}  // namespace

bool NaturalLess(std::string_view a, std::string_view b) {
  int c = NaturalCompare(a, b);
  return c != 0 ? c < 0 : a < b;
}

Result<std::string> JSONConfigToYAML(std::string_view json) {
  if (!nlohmann::json::accept(json.begin(), json.end())) return Fail("config_json is not valid JSON");
  yaml::Document read;
  ConfigValue value;
  if (Status decoded = yaml::DecodeText(json, read, value); !decoded.ok()) {
    return Fail(printfmt::Errorf("decoding config JSON: %w", decoded.error()));
  }
  yaml::Document written;
  Result<std::string> text = yaml::Emit(Build(written, value));
  if (!text) return Fail(printfmt::Errorf("re-encoding config as YAML: %w", text.error()));
  return text;
}

}  // namespace ot::load
