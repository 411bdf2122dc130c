#include "base/yaml/node.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <utility>

#include "base/yaml/offsets.h"
#include "base/yaml/resolve.h"

namespace ot::yaml {

// A document holds one node per scalar and collection, so their size is most of its memory.
static_assert(sizeof(Node) == 64, "a node has grown past one cache line");

std::string KindName(Kind kind) {
  switch (kind) {
    case Kind::kDocument:
      return "document";
    case Kind::kSequence:
      return "sequence";
    case Kind::kMapping:
      return "mapping";
    case Kind::kScalar:
      return "scalar";
    case Kind::kAlias:
      return "alias";
  }
  // A value outside the enumerators (read from elsewhere): print its number as Go does.
  return "kind-" + std::to_string(static_cast<int>(kind));
}

bool IsNull(const Node& node) {
  return node.kind == Kind::kScalar && node.tag == "!!null" && ValueOf(node).kind == ValueKind::kNull;
}

std::optional<int64_t> AsInt64(const Node& node) {
  if (node.tag != "!!int") return std::nullopt;
  ScalarValue v = ValueOf(node);
  if (v.kind != ValueKind::kInt) return std::nullopt;
  return v.int_value;
}

std::optional<uint64_t> AsUint64(const Node& node) {
  if (node.tag != "!!int") return std::nullopt;
  ScalarValue v = ValueOf(node);
  if (v.kind == ValueKind::kUint) return v.uint_value;
  if (v.kind == ValueKind::kInt && v.int_value >= 0) return static_cast<uint64_t>(v.int_value);
  return std::nullopt;
}

std::optional<double> AsDouble(const Node& node) {
  if (node.tag != "!!int" && node.tag != "!!float") return std::nullopt;
  ScalarValue v = ValueOf(node);
  switch (v.kind) {
    case ValueKind::kInt:
      return static_cast<double>(v.int_value);
    case ValueKind::kUint:
      return static_cast<double>(v.uint_value);
    case ValueKind::kFloat:
      return v.float_value;
    case ValueKind::kNull:
    case ValueKind::kBool:
    case ValueKind::kString:
    case ValueKind::kInvalid:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<bool> AsBool(const Node& node) {
  if (node.tag != "!!bool") return std::nullopt;
  ScalarValue v = ValueOf(node);
  if (v.kind != ValueKind::kBool) return std::nullopt;
  return v.bool_value;
}

const Node& Resolve(const Node& node) {
  if (node.alias() != nullptr) return *node.alias();
  return node;
}

Mark Document::StartMark(const Node& node) const { return source_.empty() ? Mark{} : MarkAt(source_, node.offset); }

Mark Document::EndMark(const Node& node) const { return source_.empty() ? Mark{} : MarkAt(source_, node.end_offset); }

namespace {

constexpr size_t kFirstNodeBlock = 16;
constexpr size_t kLargestNodeBlock = 4096;
constexpr size_t kFirstTextBlock = 256;
constexpr size_t kLargestTextBlock = 64 * 1024;
constexpr size_t kFirstChildBlock = 64;
constexpr size_t kLargestChildBlock = 8 * 1024;

}  // namespace

Document::Document(Document&& other) noexcept { *this = std::move(other); }

Document& Document::operator=(Document&& other) noexcept {
  node_blocks_ = std::exchange(other.node_blocks_, {});
  next_node_ = std::exchange(other.next_node_, nullptr);
  nodes_end_ = std::exchange(other.nodes_end_, nullptr);
  nodes_capacity_ = std::exchange(other.nodes_capacity_, 0);
  text_blocks_ = std::exchange(other.text_blocks_, {});
  text_next_ = std::exchange(other.text_next_, nullptr);
  text_left_ = std::exchange(other.text_left_, 0);
  text_block_size_ = std::exchange(other.text_block_size_, 0);
  child_blocks_ = std::exchange(other.child_blocks_, {});
  child_next_ = std::exchange(other.child_next_, nullptr);
  child_left_ = std::exchange(other.child_left_, 0);
  child_block_size_ = std::exchange(other.child_block_size_, 0);
  source_ = std::exchange(other.source_, {});
  return *this;
}

Node& Document::NewNodeInNewBlock() {
  // No block yet (also after the document was moved from), or the last one is full.
  nodes_capacity_ = node_blocks_.empty() ? kFirstNodeBlock : std::min(nodes_capacity_ * 2, kLargestNodeBlock);
  node_blocks_.push_back(std::make_unique<Node[]>(nodes_capacity_));
  next_node_ = node_blocks_.back().get();
  nodes_end_ = next_node_ + nodes_capacity_;
  return *next_node_++;
}

std::string_view Document::Keep(std::string_view text) {
  if (text.empty()) return std::string_view("");  // never a null pointer: libyaml reads it
  if (text.size() > text_left_) {
    if (text.size() > kLargestTextBlock / 4) {
      // A large text (the parsed text itself, a long scalar) gets a block of its own, so the
      // current block keeps its free space.
      text_blocks_.push_back(std::make_unique_for_overwrite<char[]>(text.size()));
      std::copy(text.begin(), text.end(), text_blocks_.back().get());
      return {text_blocks_.back().get(), text.size()};
    }
    text_block_size_ = text_block_size_ == 0 ? kFirstTextBlock : std::min(text_block_size_ * 2, kLargestTextBlock);
    text_block_size_ = std::max(text_block_size_, text.size());
    text_blocks_.push_back(std::make_unique_for_overwrite<char[]>(text_block_size_));
    text_next_ = text_blocks_.back().get();
    text_left_ = text_block_size_;
  }
  char* at = text_next_;
  std::copy(text.begin(), text.end(), at);
  text_next_ += text.size();
  text_left_ -= text.size();
  return {at, text.size()};
}

const Node** Document::NewChildArray(size_t size) {
  if (size > child_left_) {
    if (size > kLargestChildBlock / 4) {
      // A long list (the items of a large sequence) gets a block of its own, so the current
      // block keeps its free space.
      child_blocks_.push_back(std::make_unique_for_overwrite<const Node*[]>(size));
      return child_blocks_.back().get();
    }
    child_block_size_ =
        child_block_size_ == 0 ? kFirstChildBlock : std::min(child_block_size_ * 2, kLargestChildBlock);
    child_block_size_ = std::max(child_block_size_, size);
    child_blocks_.push_back(std::make_unique_for_overwrite<const Node*[]>(child_block_size_));
    child_next_ = child_blocks_.back().get();
    child_left_ = child_block_size_;
  }
  const Node** at = child_next_;
  child_next_ += size;
  child_left_ -= size;
  return at;
}

NodeText Document::KeepTerminated(std::string_view text) {
  std::string_view kept = Keep(std::string(text) + '\0');
  return NodeText(kept.data());
}

std::span<const Node* const> Document::KeepChildren(std::span<const Node* const> children) {
  if (children.empty()) return {};
  const Node** at = NewChildArray(children.size());
  std::copy(children.begin(), children.end(), at);
  return {at, children.size()};
}

void Document::AppendChild(Node& parent, const Node& child) {
  // A builder's array holds bit_ceil(size) slots, so it is full exactly when its size is a
  // power of two (or zero); then it moves to one twice as large.
  const size_t size = parent.content.size();
  const Node** items = const_cast<const Node**>(parent.content.data());  // our own array
  if (size == 0 || std::has_single_bit(size)) {
    const Node** grown = NewChildArray(std::max<size_t>(1, size * 2));
    std::copy(parent.content.begin(), parent.content.end(), grown);
    items = grown;
  }
  items[size] = &child;
  parent.content = {items, size + 1};
  parent.set_keys_distinct(false);  // a mapping's new key has not been compared
}

}  // namespace ot::yaml
