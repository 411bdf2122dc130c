// The element index: every authored element of a scenario text, in text order.
//
//   Index index;
//   index.Add(element);                      // the source walk adds elements as it meets them
//   const Element* e = index.Resolve(4, 7);  // the element under line 4, column 7
//   index.Path(*e);                          // its breadcrumb from the document root
//
// Filled by one walk on one thread; safe for concurrent reads once filled.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/engine/model/provenance/element.h"
#include "core/engine/model/provenance/element_list.h"

namespace ot::provenance {

class Index {
 public:
  // Appends the element and returns its number (what a child's Parent names); one whose
  // position is unknown (line 0) is dropped, and -1 returned.
  int Add(Element element);

  // The element under (line, column), both 1-based, the column in characters: among the
  // elements whose Pos is not after the position, the one with the greatest Pos (by line,
  // then column), the first added among equals. Null when none qualifies. The pointer stays
  // valid until the next Add.
  const Element* Resolve(int line, int column) const;

  // The elements in the order they were added.
  const ElementList& elements() const { return elements_; }

  // The breadcrumb of `element` (one of this index's): the steps from the document root down to
  // its own, following Parent.
  std::vector<Crumb> Path(const Element& element) const;
  std::vector<Crumb> Path(int element) const;

  // The Name of the innermost step of element number `element`'s breadcrumb (itself included)
  // whose Concept is "machine", "state" or "event"; empty when there is none or `element` is -1.
  std::string Machine(int element) const;
  std::string State(int element) const;
  std::string Event(int element) const;

 private:
  std::string LastNamed(int element, std::string_view concept_name) const;

  ElementList elements_;
};

}  // namespace ot::provenance
