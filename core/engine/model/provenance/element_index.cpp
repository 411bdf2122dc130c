/*
 * Stores elements in one list and answers caret and breadcrumb queries from it. An element's
 * number is its place in that list, and Parent links refer to those numbers, so Path and LastNamed
 * climb from an element to the root by index.
 */
#include "core/engine/model/provenance/element_index.h"

#include <algorithm>
#include <utility>

namespace ot::provenance {
namespace {

// Whether a comes before b in the text (by line, then column).
bool Before(const Position& a, const Position& b) { return a.Line < b.Line || (a.Line == b.Line && a.Col < b.Col); }

}  // namespace

int Index::Add(Element element) {
  if (element.Pos.Line == 0) return -1;
  elements_.push_back(std::move(element));
  return static_cast<int>(elements_.size() - 1);
}

std::vector<Crumb> Index::Path(const Element& element) const {
  return Path(static_cast<int>(elements_.NumberOf(element)));
}

// A parent always comes before its children, so the walk up ends.
std::vector<Crumb> Index::Path(int element) const {
  std::vector<Crumb> path;
  for (int at = element; at >= 0 && static_cast<size_t>(at) < elements_.size(); at = elements_[at].Parent) {
    path.push_back(elements_[at].Step());
    // Parents must have lower numbers than their children; a link that breaks this ends the walk
    // here instead of looping.
    if (elements_[at].Parent >= at) break;
  }
  std::reverse(path.begin(), path.end());
  return path;
}

std::string Index::LastNamed(int element, std::string_view concept_name) const {
  for (int at = element; at >= 0 && static_cast<size_t>(at) < elements_.size(); at = elements_[at].Parent) {
    if (elements_[at].Concept == concept_name) return elements_[at].Name;
    if (elements_[at].Parent >= at) break;
  }
  return {};
}

std::string Index::Machine(int element) const { return LastNamed(element, "machine"); }
std::string Index::State(int element) const { return LastNamed(element, "state"); }
std::string Index::Event(int element) const { return LastNamed(element, "event"); }

// Scans the whole list, so the result does not depend on elements being added in text order. With
// elements at 1:1, 2:3 and 4:1, caret 2:9 resolves to the one at 2:3.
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
