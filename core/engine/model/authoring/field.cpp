/*
 * Narrows an `init` node step by step to its expression text; a mismatch at any step gives an
 * empty result, not an error.
 */
#include "core/engine/model/authoring/field.h"

#include "base/printfmt/printfmt.h"

namespace ot::authoring {

std::optional<std::string> InitExpression(const RawValue& init) {
  if (init.node == nullptr) return std::nullopt;
  const yaml::Node& mapping = yaml::Resolve(*init.node);
  // Keys and values alternate in content, so a single entry makes two nodes.
  if (mapping.kind != yaml::Kind::kMapping || mapping.content.size() != 2) return std::nullopt;
  if (yaml::Resolve(*mapping.content[0]).value != "expr") return std::nullopt;
  const yaml::Node& value = yaml::Resolve(*mapping.content[1]);
  if (value.kind != yaml::Kind::kScalar) return std::nullopt;
  // Text is settled before numbers, so a quoted '3' stays as written while 0x1F becomes "31".
  if (value.tag == "!!str") {
    if (value.value.empty()) return std::nullopt;
    return std::string(value.value);
  }
  if (std::optional<int64_t> n = yaml::AsInt64(value)) return printfmt::Sprintf("%d", *n);
  if (std::optional<uint64_t> n = yaml::AsUint64(value)) return printfmt::Sprintf("%d", *n);
  if (std::optional<double> x = yaml::AsDouble(value)) return printfmt::Sprintf("%v", *x);
  return std::nullopt;
}

}  // namespace ot::authoring
