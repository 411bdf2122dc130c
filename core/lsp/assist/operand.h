// Which builtin argument kinds a number or a location may stand for.
#pragma once

#include "core/engine/calc/builtin.h"

namespace ot::assist {

// No argument, or one that takes a number (any expression included).
inline bool NumericOperand(calc::ParamKind kind) {
  return kind == calc::ParamKind::kNoParam || kind == calc::ParamKind::kParamNumber ||
         kind == calc::ParamKind::kParamInt || kind == calc::ParamKind::kParamValue;
}

// No argument, or one that takes a location (any expression included).
inline bool LocationOperand(calc::ParamKind kind) {
  return kind == calc::ParamKind::kNoParam || kind == calc::ParamKind::kParamLocation ||
         kind == calc::ParamKind::kParamValue;
}

}  // namespace ot::assist
