// What the caret of an editor buffer points at: the element with its label, breadcrumbs and
// one-line detail, its key/value lines with the one under the caret marked, help for the token
// or parameter under the caret, and the scenario's descriptive metadata.
//
//   EditContext c = ResolveEditContext(buffer, buffer.CursorAt({7, 9}));
//   c.Target.Label;       // "State \"idle\""
//   c.Target.Path;        // machine, states, state crumbs, outermost first
//   c.Detail.Entries;     // the state's lines; Cursor on the one under the caret
//
// Each call walks the buffer, builds its (possibly partial) configuration and the authored view
// once; nothing is cached and nothing is reported. Pure; any number may run at once.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/engine/compile/load/source.h"
#include "core/engine/compile/projection/projection.h"
#include "core/engine/model/provenance/element_index.h"

namespace ot::assist {

// One step of an element's path.
struct Breadcrumb {
  std::string Kind{};     // the display word of the step's concept
  std::string Concept{};  // the step's concept
  std::string Label{};    // its name, or "[<index>]" for a nameless item
  int Index = -1;
  bool operator==(const Breadcrumb&) const = default;
};

// One key/value line of the element.
struct DetailEntry {
  std::string Key{};
  std::string Value{};  // left out of the JSON when empty
  int Depth = 0;        // 0 for the element's own keys
  int Index = -1;       // the list index of the value, or -1
  bool Cursor = false;  // the line under the caret; left out of the JSON when false
  bool operator==(const DetailEntry&) const = default;
};

struct SelectionTarget {
  bool Found = false;
  std::string Kind{};     // the display word of the concept
  std::string Concept{};  // the concept as the element index names it
  std::string Label{};
  std::string Name{};
  int Index = -1;  // the list index; -1 for named elements and when nothing was found
  std::string Detail{};
  std::vector<Breadcrumb> Path{};
};

struct ElementDetail {
  bool Found = false;
  std::string Kind{};
  std::string Label{};
  std::string Note{};
  std::vector<DetailEntry> Entries{};
};

// The metadata fields of the same names; empty without metadata.
struct ScenarioContext {
  std::string DisplayName{};
  std::string Description{};
  std::string Context{};
  std::string Domain{};
  std::string Category{};
};

struct EditContext {
  SelectionTarget Target{};
  ElementDetail Detail{};
  ScenarioContext Scenario{};
};

// Never fails: a text that does not decode still has its element index; a cursor outside the
// text, inside a character or disagreeing with its position finds no element.
EditContext ResolveEditContext(const load::SourceBuffer& buffer, const load::SourceBuffer::Cursor& cursor);

// The pieces, over one element of `index` (a config and an environment may be null).
struct ElementAt {
  const provenance::Index& Index;
  const provenance::Element& Element;
  int Number = -1;  // the element's number in Index
};
SelectionTarget DescribeTarget(const ElementAt& at, const model::Config* config,
                               const projection::ModelEnvironment* env);
std::vector<Breadcrumb> BreadcrumbPath(const ElementAt& at);
std::string Label(const ElementAt& at);
std::string DetailFor(const ElementAt& at, const model::Config* config, const projection::ModelEnvironment* env);
std::string EnvironmentDetail(const provenance::Element& element, const projection::ModelEnvironment* env);
std::string EnvironmentRuleDetail(const provenance::Element& element, const projection::ModelEnvironment* env);
ElementDetail ElementDetailFrom(const ElementAt& at, const SelectionTarget& target, const model::Config* config,
                                const projection::ModelEnvironment* env, int64_t caret);
std::string ProbabilityRowLabel(const ElementAt& at, const model::Config* config, int column);

// The display word of a concept: "machine" is "state machine", "grid_row" "grid row", ...
std::string KindLabel(std::string_view concept_name);

// Compact JSON of a path and of entries; invalid UTF-8 is written as U+FFFD.
std::string ToJSON(std::span<const Breadcrumb> path);
std::string ToJSON(std::span<const DetailEntry> entries);

}  // namespace ot::assist
