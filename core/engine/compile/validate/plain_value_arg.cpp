/*
 * Turns a plain value into a formatting argument that pairs what is printed with a type name.
 * Scalars pass straight through, while a composite, held as JSON text, is parsed and rendered
 * recursively into one string first.
 */
#include "core/engine/compile/validate/plain_value_arg.h"

#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace ot::validate {
namespace {

// A list as "[a b]", a mapping as "map[k:v]" (keys ascending), scalars as %v prints them.
void AppendDecoded(const nlohmann::json& value, std::string& out) {
  // Nesting recurses, so [1,[2,3]] becomes "[1 [2 3]]". Strings are added without quotes.
  if (value.is_array()) {
    out += '[';
    for (size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out += ' ';
      AppendDecoded(value[i], out);
    }
    out += ']';
  } else if (value.is_object()) {
    out += "map[";
    bool first = true;
    for (const auto& [key, member] : value.items()) {  // nlohmann::json keeps keys sorted
      if (!first) out += ' ';
      first = false;
      out += key;
      out += ':';
      AppendDecoded(member, out);
    }
    out += ']';
  } else if (value.is_string()) {
    out += value.get<std::string>();
  } else if (value.is_boolean()) {
    // The integer test must come before is_number(), which is true for integers too and would send
    // 3 through the floating-point format.
    out += value.get<bool>() ? "true" : "false";
  } else if (value.is_number_integer()) {
    out += std::to_string(value.get<int64_t>());
  } else if (value.is_number()) {
    out += printfmt::FormatG(value.get<double>());
  } else {
    out += "<nil>";
  }
}

printfmt::Arg CompositeArg(const model::PlainComposite& composite) {
  // With exceptions off, malformed text yields a discarded value instead of a throw, and the raw
  // text is then printed unchanged.
  const nlohmann::json decoded = nlohmann::json::parse(composite.JSON, nullptr, /*allow_exceptions=*/false);
  if (decoded.is_discarded()) return printfmt::Arg::Named(composite.JSON, "interface {}");
  std::string printed;
  AppendDecoded(decoded, printed);
  return printfmt::Arg::Named(printed, decoded.is_object() ? "map[string]interface {}" : "[]interface {}");
}

}  // namespace

printfmt::Arg PlainValueArg(const model::PlainValue& value) {
  return std::visit(
      [](const auto& v) -> printfmt::Arg {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          return printfmt::Arg();
        } else if constexpr (std::is_same_v<V, int64_t>) {
          return printfmt::Arg::Named(v, "int");
        } else if constexpr (std::is_same_v<V, model::PlainDimension>) {
          return printfmt::Arg::Named(int64_t{v.Idx}, "int");
        } else if constexpr (std::is_same_v<V, model::PlainComposite>) {
          return CompositeArg(v);
        } else {
          // An alternative newly added to the variant lands here unless it gets its own branch,
          // and must then be accepted by Arg's constructor.
          return printfmt::Arg(v);  // double, text, truth value
        }
      },
      value);
}

}  // namespace ot::validate
