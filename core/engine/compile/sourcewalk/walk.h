// The source walk: reads the scenario text a second time, as a bare YAML tree, for what the
// decoded document does not keep.
//
//   WalkResult r = Walk(text);
//   r.order.StateMachines;                       // machine names in authored order
//   r.source.Lookup(ConfigPath::Machine("Cow"));  // where machine Cow is written
//   r.index.Resolve(12, 9);                      // the element under line 12, column 9
//
// The walk is guided by the scenario's document structure (doc_shape.h) and never reports a
// problem: a text that is not YAML gives empty results, and a document that does not match the
// records gives whatever could be recognised. It runs over the text as authored, so positions
// (1-based lines, columns in characters) and byte offsets refer to what the user wrote.
// Thread-safe; linear in the size of the document.
#pragma once

#include <span>
#include <string_view>

#include "base/yaml/node.h"
#include "core/engine/compile/sourcewalk/decl_order.h"
#include "core/engine/model/provenance/element_index.h"
#include "core/engine/model/provenance/source_map.h"

namespace ot::sourcewalk {

struct WalkResult {
  DeclOrder order;
  provenance::SourceMap source;
  provenance::Index index;
};

// Walks `text` (its first YAML document). Never fails.
WalkResult Walk(std::string_view text);

// What a walk fills besides the declaration order and the source map.
struct WalkOptions {
  // The element index, which only the editor reads; a compile leaves it empty and saves
  // its elements and detail lines.
  bool Index = true;
  // With Index: only the elements under `state_machines`, without their detail lines; what the
  // compile's deep analysis places its rows by.
  bool MachinesOnly = false;
  // With Index, when not empty: a key whose element stands at an odd depth of its breadcrumb
  // (where a breadcrumb read in (key, item) pairs has a key) and whose text is none of these is
  // left out of the index with everything below it. What reads the index by such pairs through
  // a table of these keys finds nothing there, and the compile saves those elements.
  std::span<const std::string_view> PairKeys = {};
};

// Walks `doc`, parsed from `text`, without parsing the text again.
WalkResult Walk(std::string_view text, const yaml::Document& doc, WalkOptions options = {});

}  // namespace ot::sourcewalk
