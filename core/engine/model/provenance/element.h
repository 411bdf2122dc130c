// Authored elements found in scenario text: what the editor resolves under a caret.
//
// The source walk records every key and list item of a scenario as an `Element` with where it
// was written, its step of the breadcrumb from the document root and, for leaves, its
// key/value lines:
//
//   const Element& e = ...;                  // from Index::Resolve
//   index.Path(e);                           // its breadcrumb, read through its parents
//   auto at = e.ResolveDetail(caret_byte);   // the detail line under the caret
//
// Plain values; thread-safe for concurrent reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/engine/model/provenance/scalar_source.h"
#include "core/engine/model/provenance/source_map.h"

namespace ot::provenance {

// What an element is: the record it decodes into ("machine", "state", "event", "action",
// "field", ...), "legend", "grid_row", "probability_row", "item", or else the key text itself.
using Concept = std::string;

// One step of an element's breadcrumb.
struct Crumb {
  ::ot::provenance::Concept Concept;  // the step's concept; the key text for a key step
  std::string Name;                   // key text of an entry, an item's name, or empty
  int Index = -1;                     // list index of an item (or grid row); -1 otherwise
  int Position = -1;                  // ordinal among decoded siblings; -1 when none
  bool operator==(const Crumb&) const = default;
};

// One key/value line of an element's body, in document order; nested lines follow their
// parent line at a greater depth.
struct DetailField {
  std::string Key;    // empty for a list item
  std::string Value;  // the scalar as written, or a placeholder for a mapping or list
  int Depth = 0;      // 0 for the element's own lines
  int Index = -1;     // list index of an item; -1 otherwise
  int64_t KeyByte = 0;
  int64_t ValueByte = 0;
  std::optional<ScalarSource> Scalar;  // the value's source map, when the walk mapped it
  bool operator==(const DetailField&) const = default;
};

// The detail line under a caret: the element's whole detail list and the index of the line.
struct DetailCursor {
  std::span<const DetailField> Fields;
  size_t Cursor = 0;
};

// An element keeps its own step and the number of the element one step up; its whole
// breadcrumb is read from the Index that holds both (Index::Path), so a deep document costs one
// step per element rather than a path each.
struct Element {
  Position Pos;      // its key for a mapping entry, its first token for a list item
  Position NamePos;  // where its name is written; unknown when it has none
  ::ot::provenance::Concept Concept;
  std::string Name;
  int Index = -1;                   // as Crumb::Index
  int Ordinal = -1;                 // as Crumb::Position
  int Parent = -1;                  // the number of the element one step up in its Index; -1 at the root
  std::vector<DetailField> Detail;  // filled for leaf elements

  // This element's own step of its breadcrumb.
  Crumb Step() const { return Crumb{Concept, Name, Index, Ordinal}; }

  // The detail line under byte offset `caret`: the field with the greatest KeyByte or
  // ValueByte not after the caret, the later field winning ties; field 0 when every offset
  // lies after the caret. nullopt when the element has no detail lines. The span refers to
  // Detail and lives as long as this element is not changed.
  std::optional<DetailCursor> ResolveDetail(int64_t caret) const;
};

}  // namespace ot::provenance
