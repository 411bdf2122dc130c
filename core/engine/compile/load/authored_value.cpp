/*
 * Renders authored JSON values as formatting arguments for messages. ValueArg passes scalars on by
 * kind and has lists and tables flattened to text first; the flattening recurses into containers
 * itself and hands their scalars back to ValueArg, so the two call each other without looping.
 */
#include "core/engine/compile/load/authored_value.h"

#include <string>

#include "base/text/shorten.h"

namespace ot::load {
namespace {

// Appends the %v form of a JSON value; lists and tables as Go prints decoded values.
void AppendPlain(const model::JSONValue& value, std::string& out) {
  // Bounds the work on huge values. The test runs on entry only, so lists and tables already open
  // still add separators, keys and closing brackets; Plain makes the final cut.
  if (out.size() > text::kMaxPrintedValueBytes) return;
  if (const auto* list = std::get_if<model::JSONValue::Array>(&value.V)) {
    out += '[';
    for (size_t i = 0; i < list->size(); ++i) {
      if (i > 0) out += ' ';
      AppendPlain((*list)[i], out);
    }
    out += ']';
    return;
  }
  if (const auto* table = std::get_if<model::JSONValue::Object>(&value.V)) {
    out += "map[";
    bool first = true;
    for (const auto& [key, member] : *table) {
      if (!first) out += ' ';
      first = false;
      out += key;
      out += ':';
      AppendPlain(member, out);
    }
    out += ']';
    return;
  }
  out += printfmt::Sprintf("%v", ValueArg(value));
}

std::string Plain(const model::JSONValue& value) {
  std::string out;
  AppendPlain(value, out);
  return text::Shorten(out);
}

}  // namespace

printfmt::Arg ValueArg(const model::JSONValue& value) {
  if (const auto* b = std::get_if<bool>(&value.V)) return printfmt::Arg(*b);
  if (const auto* i = std::get_if<int64_t>(&value.V)) return printfmt::Arg(static_cast<long>(*i));
  if (const auto* f = std::get_if<double>(&value.V)) return printfmt::Arg(*f);
  if (const auto* s = std::get_if<std::string>(&value.V)) return printfmt::Arg(text::Shorten(*s));
  if (std::holds_alternative<model::JSONValue::Array>(value.V)) {
    // The text is already flattened, so the type name that %T prints has to be given beside it.
    return printfmt::Arg::Named(Plain(value), "[]interface {}");
  }
  if (std::holds_alternative<model::JSONValue::Object>(value.V)) {
    return printfmt::Arg::Named(Plain(value), "map[string]interface {}");
  }
  // A null matches none of the kinds above and becomes the empty argument.
  return printfmt::Arg();
}

}  // namespace ot::load
