/*
 * Maps each effect to a string literal, so the returned view stays valid for the whole run.
 */
#include "agentics/tooling/entry.h"

namespace ot::tooling {

std::string_view EffectText(Effect effect) {
  switch (effect) {
    case Effect::ReadOnly:
      return "read-only";
    case Effect::Mutating:
      return "mutating";
    case Effect::Destructive:
      return "destructive";
  }
  return "unknown";
}

}  // namespace ot::tooling
