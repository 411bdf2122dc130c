#include "core/engine/calc/eval.h"

namespace ot::calc {

CellAnswer CellAs(const model::PayloadValue& v, model::ValueTypeEnum vt) {
  if (v.Kind == vt) return CellAnswer{.Value = v};
  if (v.Kind == model::ValueTypeEnum::kInt && vt == model::ValueTypeEnum::kFloat) {
    return CellAnswer{.Value = {.Kind = model::ValueTypeEnum::kFloat, .Taxonomy = -1, .F = static_cast<double>(v.I)}};
  }
  return CellAnswer{.Value = {.Kind = model::ValueTypeEnum::kInt, .Taxonomy = -1}, .Outcome = Outcome::kNarrowing};
}

}  // namespace ot::calc
