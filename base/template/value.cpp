/*
 * Answers the three questions a template asks of any value: what text it prints as, whether it
 * counts as true, and what its type is called in messages. Each answer is a switch over the
 * value's kind, which also keeps the accessors within their precondition. Lists and maps are
 * printed by recursion into one shared output string.
 */
#include "base/template/value.h"

#include <charconv>

#include "base/printfmt/printfmt.h"

namespace ot::tmpl {

// Appends without clearing, so nested items and earlier output share one string. Texts are written
// without quotes, so a list holding "a b" prints the same as one holding "a" and "b".
void AppendPrint(const Value& value, std::string& out) {
  switch (value.kind()) {
    case Value::Kind::kAbsent:
      return;
    case Value::Kind::kBool:
      out += value.bool_value() ? "true" : "false";
      return;
    case Value::Kind::kInt: {
      // The longest int64_t, the lowest one, takes 20 characters with its sign, so the conversion
      // can't run out of room and ec needs no check.
      char buf[24];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value.int_value());
      out.append(buf, end);
      return;
    }
    case Value::Kind::kFloat:
      out += printfmt::FormatG(value.float_value());
      return;
    case Value::Kind::kString:
      out += value.string_value();
      return;
    case Value::Kind::kList: {
      out += '[';
      bool first = true;
      for (const Value& item : value.list()) {
        // The separator depends on position, not on whether anything was printed, so an absent
        // item still leaves its blank: a, absent, b prints as "[a  b]" with two.
        if (!first) out += ' ';
        first = false;
        AppendPrint(item, out);
      }
      out += ']';
      return;
    }
    case Value::Kind::kMap: {
      out += "map[";
      bool first = true;
      for (const auto& [key, item] : value.map()) {
        if (!first) out += ' ';
        first = false;
        out += key;
        out += ':';
        AppendPrint(item, out);
      }
      out += ']';
      return;
    }
    case Value::Kind::kObject:
      out += value.object().String();
      return;
  }
}

std::string Print(const Value& value) {
  std::string out;
  AppendPrint(value, out);
  return out;
}

// Looks only at the value itself, so a list holding a single false is true.
bool Truth(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kAbsent:
      return false;
    case Value::Kind::kBool:
      return value.bool_value();
    case Value::Kind::kInt:
      return value.int_value() != 0;
    case Value::Kind::kFloat:
      // Negative zero equals 0 and is false, while NaN differs from 0 and is true.
      return value.float_value() != 0;
    case Value::Kind::kString:
      return !value.string_value().empty();
    case Value::Kind::kList:
      return !value.list().empty();
    case Value::Kind::kMap:
      return !value.map().empty();
    case Value::Kind::kObject:
      return true;
  }
  // The switch returns for every named kind; this line gives the function a result for anything
  // else.
  return false;
}

std::string TypeName(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kAbsent:
      return "<nil>";
    case Value::Kind::kBool:
      return "bool";
    case Value::Kind::kInt:
      return "int";
    case Value::Kind::kFloat:
      return "float64";
    case Value::Kind::kString:
      return "string";
    case Value::Kind::kList:
      return "[]interface {}";
    case Value::Kind::kMap:
      return "map[string]interface {}";
    case Value::Kind::kObject:
      return value.object().TypeName();
  }
  return "<nil>";
}

}  // namespace ot::tmpl
