/*
 * Reads a plain value as an integer, float or text by testing its alternatives in turn, falling
 * back to zero or empty text.
 */
#include "core/engine/model/plain_value.h"

#include "base/printfmt/printfmt.h"

namespace ot::model {

int64_t ToInt(const PlainValue& value) {
  if (const auto* i = std::get_if<int64_t>(&value)) return *i;
  return 0;
}

double ToFloat(const PlainValue& value) {
  // Integers beyond 2^53 in magnitude may be rounded, since a double cannot hold them all.
  if (const auto* i = std::get_if<int64_t>(&value)) return static_cast<double>(*i);
  if (const auto* f = std::get_if<double>(&value)) return *f;
  return 0;
}

std::string ToString(const PlainValue& value) {
  if (const auto* i = std::get_if<int64_t>(&value)) return std::to_string(*i);
  if (const auto* f = std::get_if<double>(&value)) return printfmt::Sprintf("%f", *f);
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  return "";
}

}  // namespace ot::model
