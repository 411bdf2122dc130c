/*
 * Turns a template value into display text by switching on its kind. Absent values, empty strings
 * and images with an empty URL come out as an em dash.
 */
#include <cmath>
#include <string>

#include "base/printfmt/printfmt.h"
#include "features/docgen/internal.h"

namespace ot::docgen {

std::string FormatValue(const tmpl::Value& value) {
  static const std::string kDash = "\xE2\x80\x94";  // an em dash
  switch (value.kind()) {
    case tmpl::Value::Kind::kAbsent:
      return kDash;
    case tmpl::Value::Kind::kString:
      return value.string_value().empty() ? kDash : value.string_value();
    case tmpl::Value::Kind::kInt:
      return std::to_string(value.int_value());
    case tmpl::Value::Kind::kFloat: {
      const double f = value.float_value();
      // Whole numbers lose their decimals: 3.0 gives "3", while 2.5 gives "2.50". Infinity equals
      // its own trunc, so isfinite is what sends it to the second format.
      if (std::isfinite(f) && f == std::trunc(f)) return printfmt::Sprintf("%.0f", f);
      return printfmt::Sprintf("%.2f", f);
    }
    case tmpl::Value::Kind::kBool:
      return value.bool_value() ? "Yes" : "No";
    case tmpl::Value::Kind::kObject:
      if (const ImageURL* image = AsImage(value)) return image->URL.empty() ? kDash : "![](" + image->URL + ")";
      return value.object().String();
    case tmpl::Value::Kind::kList:
    case tmpl::Value::Kind::kMap:
      return tmpl::Print(value);
  }
  return tmpl::Print(value);
}

}  // namespace ot::docgen
