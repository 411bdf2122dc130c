#include "core/engine/model/provenance/element_index.h"

#include <utility>

namespace ot::provenance {
namespace {

// Whether a comes before b in the text (by line, then column).
bool Before(const Position& a, const Position& b) { return a.Line < b.Line || (a.Line == b.Line && a.Col < b.Col); }

}  // namespace

void Index::Add(Element element) {
  if (element.Pos.Line == 0) return;
  elements_.push_back(std::move(element));
}

const Element* Index::Resolve(int line, int column) const {
  const Position caret{line, column};
  const Element* best = nullptr;
  for (const Element& e : elements_) {
    if (Before(caret, e.Pos)) continue;
    if (best == nullptr || Before(best->Pos, e.Pos)) best = &e;
  }
  return best;
}

}  // namespace ot::provenance
