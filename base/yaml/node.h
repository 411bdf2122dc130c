// The YAML node tree: what the parser produces and the decoder reads.
//
// A `Document` owns every node of one parsed YAML document, every text its nodes view (a copy
// of the parsed text, and the decoded texts that differ from it) and every list of children,
// in blocks it frees all at once. Nodes are plain read-only values once parsing has finished;
// parents view an array of non-owning pointers to their children and an alias node points at
// the node its anchor names, always inside the same `Document`. Every pointer and view stays
// valid for as long as the `Document` lives (moving the `Document` keeps them valid).
// A `Document` may be read from several threads at once; it is never modified after parsing.
//
// The parser guarantees the tree is acyclic: an alias never refers to a node that contains it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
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

// A tag or an anchor: a NUL-terminated text that lives as long as the document (or a static
// literal), read as a string_view. It takes eight bytes where a view takes sixteen, and neither
// ever holds a NUL of its own.
class NodeText {
 public:
  constexpr NodeText() = default;
  constexpr NodeText(const char* text) : text_(text) {}  // NOLINT: literals convert implicitly
  operator std::string_view() const { return text_ == nullptr ? std::string_view() : std::string_view(text_); }
  std::string_view view() const { return *this; }
  bool empty() const { return text_ == nullptr || text_[0] == '\0'; }
  friend bool operator==(NodeText a, std::string_view b) { return a.view() == b; }
  friend bool operator==(NodeText a, NodeText b) { return a.view() == b.view(); }
  friend bool operator==(NodeText a, const char* b) { return a.view() == std::string_view(b); }

 private:
  const char* text_ = nullptr;
};

struct Node;

// The children of a node: a view of an array of pointers the document keeps. It reads as a
// `std::span<const Node* const>` (and converts to one) but takes twelve bytes, four-byte
// aligned, so that it fills the gap after a node's positions and a node fits one cache line.
#pragma pack(push, 4)
class NodeChildren {
 public:
  using value_type = const Node*;
  using iterator = const Node* const*;

  constexpr NodeChildren() = default;
  // A child count past 4 Gi cannot occur: every child is a node of at least 64 bytes.
  NodeChildren(const Node* const* items, size_t size) : items_(items), size_(static_cast<uint32_t>(size)) {}
  NodeChildren(std::span<const Node* const> items)  // NOLINT: spans convert implicitly
      : NodeChildren(items.data(), items.size()) {}
  operator std::span<const Node* const>() const { return {items_, size_}; }  // NOLINT

  iterator begin() const { return items_; }
  iterator end() const { return items_ + size_; }
  const Node* const* data() const { return items_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const Node* operator[](size_t i) const { return items_[i]; }
  const Node* front() const { return items_[0]; }
  const Node* back() const { return items_[size_ - 1]; }
  std::span<const Node* const> subspan(size_t offset, size_t count = std::dynamic_extent) const {
    return std::span<const Node* const>(*this).subspan(offset, count);
  }

 private:
  const Node* const* items_ = nullptr;
  uint32_t size_ = 0;
};
#pragma pack(pop)

// A node is kept small, since a document holds one per scalar and collection: positions are
// 32-bit (a position past 4 Gi saturates), the tag, anchor and value are views of text that
// lives as long as the document (the core tags are static; others are kept by the Document),
// and the children are a view of an array the document keeps. An alias never defines an anchor
// and only an alias names a target, so the two share one slot, read by kind. Fill them from the
// builders in emit.h, `Document::Keep` and `Document::KeepChildren`, never from temporaries.
// Members are ordered so that one byte of padding remains: a node is 64 bytes, and aligned to
// 64 it takes exactly one cache line, since every pass over a document reads it node by node.
struct alignas(64) Node {
  Kind kind = Kind::kScalar;
  uint8_t style = 0;  // Style bits

 private:
  bool keys_distinct_ = false;  // see keys_distinct(); declared here to sit in the padding

 public:
  // Where the node starts: at its first property (anchor or tag) when it has one, at the
  // indicator of a block scalar. 1-based; the column counts characters.
  int line = 0;
  int column = 0;
  // Byte offsets into the parsed text (0-based, end exclusive) of the node's extent; libyaml's
  // own marks are computed from them on demand (`Document::StartMark`, `Document::EndMark`).
  uint32_t offset = 0;
  uint32_t end_offset = 0;
  NodeChildren content;    // children; a mapping alternates key, value
  NodeText tag;            // short form: "!!str", "!!int", "!!map", ..., or a custom tag as written
  std::string_view value;  // scalar text as decoded; for an alias, the anchor name

  // Whether this is a mapping whose keys the parser compared and found all distinct, so that
  // decoding need not compare them again. False for built nodes, which are compared when read.
  bool keys_distinct() const { return keys_distinct_; }
  void set_keys_distinct(bool distinct) { keys_distinct_ = distinct; }

  // The anchor defined on this node, empty when none (always for an alias).
  NodeText anchor() const { return kind == Kind::kAlias ? NodeText() : link_.anchor; }
  void set_anchor(NodeText anchor) { link_.anchor = anchor; }
  // For an alias: the anchored node; null for any other node.
  const Node* alias() const { return kind == Kind::kAlias ? link_.alias : nullptr; }
  // Makes this node an alias of `target`.
  void set_alias(const Node* target) {
    kind = Kind::kAlias;
    link_.alias = target;
  }

 private:
  union Link {
    NodeText anchor;
    const Node* alias;
  } link_{.anchor = NodeText()};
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

  // The start and end marks of a parsed node exactly as libyaml reported them for its events
  // (0-based; `index` counts characters), computed from its byte offsets by reading the parsed
  // text from its start. Zero marks for a node that was built, not parsed.
  Mark StartMark(const Node& node) const;
  Mark EndMark(const Node& node) const;
  // For the parser: the document's copy of the text it parses (from `Keep`).
  void SetSource(std::string_view source) { source_ = source; }

  // For the parser: a new node owned by this document, with a stable address. Inline for the
  // common case of room in the current block, since the parser makes one per event.
  Node& NewNode() { return next_node_ != nodes_end_ ? *next_node_++ : NewNodeInNewBlock(); }
  // For the parser and the builders: a copy of `text` owned by this document, for a node's
  // value, tag or anchor. The copy never moves.
  std::string_view Keep(std::string_view text);
  // The same for a tag or an anchor, followed by a NUL (`text` must hold none).
  NodeText KeepTerminated(std::string_view text);
  // For the parser: a copy of `children` owned by this document, for a node's content.
  std::span<const Node* const> KeepChildren(std::span<const Node* const> children);
  // For the builders: appends `child` to the content of `parent`, a node of this document
  // whose content came from here. Arrays grow by doubling, so n appends copy O(n) pointers.
  void AppendChild(Node& parent, const Node& child);

 private:
  // Nodes come from blocks that grow geometrically, so a document of n nodes makes O(log n)
  // allocations for them and frees them together; texts likewise, a text too large for a
  // block taking one of its own. Blocks are heap arrays, so moving the Document moves no node
  // or text.
  std::vector<std::unique_ptr<Node[]>> node_blocks_;
  Node* next_node_ = nullptr;  // free nodes in the last block, up to nodes_end_
  Node* nodes_end_ = nullptr;
  size_t nodes_capacity_ = 0;  // of the last block
  std::vector<std::unique_ptr<char[]>> text_blocks_;
  char* text_next_ = nullptr;  // free space in the current text block
  size_t text_left_ = 0;
  size_t text_block_size_ = 0;  // of the current shared block
  std::vector<std::unique_ptr<const Node*[]>> child_blocks_;
  const Node** child_next_ = nullptr;  // free slots in the current child block
  size_t child_left_ = 0;
  size_t child_block_size_ = 0;  // of the current shared block

  std::string_view source_;  // the parsed text, in a text block; empty for a built document

  const Node** NewChildArray(size_t size);
  Node& NewNodeInNewBlock();
};

}  // namespace ot::yaml
