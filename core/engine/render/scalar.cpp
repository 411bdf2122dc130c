#include <cmath>

#include "base/printfmt/printfmt.h"
#include "base/printfmt/internal.h"
#include "core/engine/render/render.h"

namespace ot::render {
namespace {

// The integer a float holds exactly, when it lies inside the 64-bit range; the cast is only
// made there, since outside it (and for NaN and the infinities) it is undefined.
std::optional<int64_t> ExactInteger(double value) {
  if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) return std::nullopt;
  const auto i = static_cast<int64_t>(value);
  if (static_cast<double>(i) != value) return std::nullopt;
  return i;
}

}  // namespace

std::string Scalar(std::monostate) { return {}; }
std::string Scalar(bool value) { return value ? "true" : "false"; }
std::string Scalar(int64_t value) { return std::to_string(value); }
std::string Scalar(std::string_view value) { return std::string(value); }
std::string Scalar(const char* value) { return std::string(value); }
std::string Scalar(int value) { return std::to_string(value); }

std::string Scalar(double value) {
  if (const std::optional<int64_t> i = ExactInteger(value)) return std::to_string(*i);
  return printfmt::FormatG(value);
}

std::string Scalar(float value) {
  if (const std::optional<int64_t> i = ExactInteger(value)) return std::to_string(*i);
  return printfmt::internal::FormatFloat(value, 'g', -1, 32);
}

std::string Scalar(const model::PlainValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, model::PlainDimension>) {
          return std::to_string(v.Idx);
        } else if constexpr (std::is_same_v<V, model::PlainComposite>) {
          return v.JSON;
        } else if constexpr (std::is_same_v<V, std::string>) {
          return v;
        } else {
          return Scalar(v);
        }
      },
      value);
}

std::string DimName(const model::Config& cfg, model::TaxonomyIdx idx) {
  if (idx == -1) return "numeric";
  if (idx == -3) return "dimension";
  if (idx >= 0 && static_cast<size_t>(idx) < cfg.TaxonomyNames.size()) return cfg.TaxonomyNames[idx];
  return {};
}

}  // namespace ot::render
