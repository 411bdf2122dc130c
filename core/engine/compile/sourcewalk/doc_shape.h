// The document structure table the source walk is guided by: the authored scenario records,
// each key with the shape of its value, and the concept each record stands for.
//
//   const Shape* root = RootShape();            // RawConfig
//   const Shape* s = KeyShape(root, "states");  // null: RawConfig has no such key
//   Concept(Unwrap(s)); IsContainer(s);
//
// Shapes are built once, on first use, with every container answer computed then; afterwards
// the table is only read and is safe for concurrent use.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ot::sourcewalk {

enum class ShapeKind { kRecord, kOptional, kList, kTable, kScalar, kAny };

struct Shape {
  ShapeKind kind = ShapeKind::kScalar;
  std::string name;                                        // a record's name ("RawState"), empty for other shapes
  std::string concept_name;                                // a record's concept from the concept table, empty when none
  const Shape* inner = nullptr;                            // the shape inside an optional, or a list's or table's items
  bool own_reader = false;                                 // a list read by a reader of its own
  std::vector<std::pair<std::string, const Shape*>> keys;  // a record's keys
  bool container = false;                                  // see IsContainer
};

// The shape of the document root (RawConfig).
const Shape* RootShape();

// `shape` with optional wrapping removed; null stays null.
const Shape* Unwrap(const Shape* shape);

// The shape of the record key `key`; null when `shape` (unwrapped) is no record or has no
// such key.
const Shape* KeyShape(const Shape* shape, std::string_view key);

// The item shape of a list or keyed table (unwrapped `shape`), still wrapped; null otherwise.
const Shape* ItemShape(const Shape* shape);

// The concept of the shape once unwrapped; empty for lists, tables and records without one.
const std::string& ConceptOf(const Shape* shape);

// Whether the unwrapped shape is a list or keyed table whose items lead to an element, or a
// record with a key whose shape leads to one. A shape leads to an element when, unwrapped
// (and for a list or table its items, unwrapped), it has a concept or is a container record.
bool IsContainer(const Shape* shape);

}  // namespace ot::sourcewalk
