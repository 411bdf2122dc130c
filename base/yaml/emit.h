// Writing a node tree as YAML text, and building trees in code.
//
//   ot::yaml::Document doc;                               // owns the nodes built below
//   ot::yaml::Node& top = ot::yaml::NewMapping(doc);
//   ot::yaml::Append(doc, top, ot::yaml::NewScalar(doc, "count"), ot::yaml::NewScalar(doc, "3", "!!int"));
//   ot::yaml::Append(doc, top, ot::yaml::NewScalar(doc, "label"), ot::yaml::NewScalar(doc, "123"));
//   ot::Result<std::string> text = ot::yaml::Emit(top);   // "count: 3\nlabel: '123'\n"
//
// The output reads back (with Parse) as the same tree: the same kinds, tags, values, key order,
// anchors and aliases. Pure functions over the tree; thread-safe for different documents.
#pragma once

#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "base/yaml/node.h"

namespace ot::yaml {

// Writes `node` as one YAML document: a document node writes its single child, any other node
// is the document's top value. No "---" start marker (a "..." end marker follows only when the
// last scalar keeps trailing line breaks); printable non-ASCII characters are written as they
// are; lines are never folded for width; the text ends with a line feed.
//
//   - Mappings and sequences are written in block style with 2-space indentation (a sequence
//     that is a mapping value starts at its key's column), whatever their kFlow bit says; an
//     empty one is written `{}` / `[]`.
//   - A scalar keeps the style its node has (plain, quoted, literal, folded) where that style
//     can hold its text and reads back as the node's tag; otherwise a quoted style is chosen.
//     So an untagged !!str whose text reads as another type when plain ("123", "true", "~",
//     "", "0x1F") is quoted, and an untagged scalar of any other tag is plain.
//   - A tag is written only on nodes with the kTagged style bit ("!!int" as `!!int`, a custom
//     "!thing" as `!thing`, anything else verbatim as `!<...>`).
//   - Anchors are written where nodes define them; an alias node is written `*name`.
//
// The tree must be acyclic, a mapping must hold key/value pairs, and a document node may only
// appear at the top. Errors: "yaml: document node without a single value", "yaml: document node
// inside a collection", "yaml: mapping with an odd number of children", "yaml: cannot write
// untagged !!T scalar "text" without its tag" (an untagged scalar whose text does not read back
// as its tag in any style), "yaml: invalid UTF-8 in a scalar, tag or anchor", or libyaml's
// emitter problem as "yaml: <problem>".
Result<std::string> Emit(const Node& node);

// Builders. Each makes a new node owned by `doc` (see Document for lifetimes) and returns it
// for the caller to fill; the node has no position. Callers keep the tree acyclic.

// A plain scalar with the given text and short tag ("!!str", "!!int", "!!null", ...), untagged.
// Set `style` bits on the result for another style or an explicit tag.
Node& NewScalar(Document& doc, std::string_view value, std::string_view tag = "!!str");
// A text scalar that readers of either YAML 1.1 or 1.2 read back as text: single-quoted when its
// plain form could resolve to something else under YAML 1.1's wider rules (yes, no, on, off, y,
// n, and anything that starts like a number, a date or a sexagesimal value), otherwise left to
// Emit's own choice.
Node& NewText(Document& doc, std::string_view value);
// An empty block sequence (tag "!!seq") / mapping (tag "!!map").
Node& NewSequence(Document& doc);
Node& NewMapping(Document& doc);
// An alias of `target`, which must define an anchor and live in the same document.
Node& NewAlias(Document& doc, const Node& target);

// Appends an item to a sequence made by NewSequence in `doc`.
void Append(Document& doc, Node& sequence, const Node& item);
// Appends a key and its value to a mapping made by NewMapping in `doc`.
void Append(Document& doc, Node& mapping, const Node& key, const Node& value);

}  // namespace ot::yaml
