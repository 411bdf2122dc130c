// The element index: every authored element of a scenario text, in text order.
//
//   Index index;
//   index.Add(element);                      // the source walk adds elements as it meets them
//   const Element* e = index.Resolve(4, 7);  // the element under line 4, column 7
//
// Filled by one walk on one thread; safe for concurrent reads once filled.
#pragma once

#include <vector>

#include "core/engine/model/provenance/element.h"

namespace ot::provenance {

class Index {
 public:
  // Appends the element; one whose position is unknown (line 0) is dropped.
  void Add(Element element);

  // The element under (line, column), both 1-based, the column in characters: among the
  // elements whose Pos is not after the position, the one with the greatest Pos (by line,
  // then column), the first added among equals. Null when none qualifies. The pointer stays
  // valid until the next Add.
  const Element* Resolve(int line, int column) const;

  // The elements in the order they were added.
  const std::vector<Element>& elements() const { return elements_; }

 private:
  std::vector<Element> elements_;
};

}  // namespace ot::provenance
