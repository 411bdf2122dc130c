// The YAML node tree: what the parser produces and the decoder reads.
//
// A `Document` owns every node of one parsed YAML document and every text its nodes view (a
// copy of the parsed text, and the decoded texts that differ from it), in blocks it frees all
// at once. Nodes are plain read-only values once parsing has finished; parents hold non-owning
// pointers to their children and an alias node points at the node its anchor names, always
// inside the same `Document`. Every pointer and view stays valid for as long as the `Document`
// lives (moving the `Document` keeps them valid).
// A `Document` may be read from several threads at once; it is never modified after parsing.
//
// The parser guarantees the tree is acyclic: an alias never refers to a node that contains it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ot::yaml {

// Node kinds. The numbers are those of Go's yaml library, because messages print a kind they
// do not know as "kind-" + number.
enum class Kind : uint8_t {
  kDocument = 1,
  kSequence = 2,
  kMapping = 4,
  kScalar = 8,
  kAlias = 16,
};

// Style bits of a node (0 is a plain scalar or a block collection).
enum Style : unsigned {
  kTagged = 1,  // an explicit tag was written
  kDoubleQuoted = 2,
  kSingleQuoted = 4,
  kLiteral = 8,  // block scalar with |
  kFolded = 16,  // block scalar with >
  kFlow = 32,    // [..] or {..} collection
};

// A position as libyaml reports it: 0-based, `index` counted in characters (code points).
struct Mark {
  size_t index = 0;
  size_t line = 0;
  size_t column = 0;
};

// A node is kept small, since a document holds one per scalar and collection: positions are
// 32-bit (a position past 4 Gi saturates), and the tag, anchor and value are views of text that
// lives as long as the document (the core tags are static; others are kept by the Document).
// Fill them from the builders in emit.h or `Document::Keep`, never from a temporary string.
struct Node {
  Kind kind = Kind::kScalar;
  uint8_t style = 0;  // Style bits
  // Where the node starts: at its first property (anchor or tag) when it has one, at the
  // indicator of a block scalar. 1-based; the column counts characters.
  int line = 0;
  int column = 0;
  // Byte offsets into the parsed text (0-based, end exclusive) of the node's extent.
  uint32_t offset = 0;
  uint32_t end_offset = 0;
  // What the start and end marks need beyond line and column: character indexes and the end's
  // 0-based line and column.
  uint32_t start_index = 0;
  uint32_t end_index = 0;
  uint32_t end_line = 0;
  uint32_t end_column = 0;
  std::string_view tag;              // short form: "!!str", "!!int", "!!map", ..., or a custom tag as written
  std::string_view anchor;           // anchor defined on this node, empty when none
  std::string_view value;            // scalar text as decoded; for an alias, the anchor name
  const Node* alias = nullptr;       // for an alias: the anchored node
  std::vector<const Node*> content;  // children; a mapping alternates key, value

  // The start and end marks exactly as libyaml reported them for the node's events.
  Mark start_mark() const;
  Mark end_mark() const;
};

// "document", "sequence", "mapping", "scalar", "alias", or "kind-" + number for anything else.
std::string KindName(Kind kind);

// Whether the node is a scalar whose tag is !!null (`~`, `null`, the empty plain scalar, or an
// explicit !!null).
bool IsNull(const Node& node);

// Resolved values of a scalar, read by its tag. Empty when the node is not a scalar of a fitting
// tag or its text does not hold a value of that type:
//   AsInt64  - !!int within int64          AsUint64 - !!int within uint64, not negative
//   AsDouble - !!int or !!float             AsBool   - !!bool
std::optional<int64_t> AsInt64(const Node& node);
std::optional<uint64_t> AsUint64(const Node& node);
std::optional<double> AsDouble(const Node& node);
std::optional<bool> AsBool(const Node& node);

// Follows an alias to the node it names; any other node is returned as is.
const Node& Resolve(const Node& node);

// Owns the nodes of one parsed document. Move-only; see the file comment for lifetimes.
class Document {
 public:
  Document() = default;
  // A moved-from Document is empty and may be filled again.
  Document(Document&& other) noexcept;
  Document& operator=(Document&& other) noexcept;
  ~Document() = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // The document node (kind kDocument); its single child is the top-level value.
  const Node& root() const { return node_blocks_.front()[0]; }
  bool empty() const { return node_blocks_.empty(); }

  // For the parser: a new node owned by this document, with a stable address.
  Node& NewNode();
  // For the parser and the builders: a copy of `text` owned by this document, for a node's
  // value, tag or anchor. The copy never moves.
  std::string_view Keep(std::string_view text);

 private:
  // Nodes come from blocks that grow geometrically, so a document of n nodes makes O(log n)
  // allocations for them and frees them together; texts likewise, a text too large for a
  // block taking one of its own. Blocks are heap arrays, so moving the Document moves no node
  // or text.
  std::vector<std::unique_ptr<Node[]>> node_blocks_;
  size_t nodes_used_ = 0;      // in the last block
  size_t nodes_capacity_ = 0;  // of the last block
  std::vector<std::unique_ptr<char[]>> text_blocks_;
  char* text_next_ = nullptr;  // free space in the current text block
  size_t text_left_ = 0;
  size_t text_block_size_ = 0;  // of the current shared block
};

}  // namespace ot::yaml
