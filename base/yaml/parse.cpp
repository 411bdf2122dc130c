#include "base/yaml/parse.h"

#include <yaml.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/yaml/offsets.h"
#include "base/yaml/repeated_keys.h"
#include "base/yaml/resolve.h"

namespace ot::yaml {
namespace {

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

// The short form of a tag: the core tags' own static texts, else a text the document keeps.
NodeText ShortTag(const yaml_char_t* tag, Document& doc) {
  static constexpr const char* kCoreTags[] = {"!!str", "!!int", "!!float", "!!bool",   "!!null",
                                              "!!map", "!!seq", "!!merge", "!!binary", "!!timestamp"};
  std::string_view text(reinterpret_cast<const char*>(tag));
  if (!text.starts_with(kCoreTagPrefix)) return doc.KeepTerminated(text);
  const std::string_view name = text.substr(kCoreTagPrefix.size());
  for (const char* core : kCoreTags) {
    if (std::string_view(core).substr(2) == name) return core;
  }
  return doc.KeepTerminated("!!" + std::string(name));
}

// Positions are kept in 32 bits; a larger one saturates.
uint32_t Narrow(size_t n) { return static_cast<uint32_t>(std::min<size_t>(n, UINT32_MAX)); }

// An explicit tag worth keeping: libyaml reports the non-specific `!` as a tag too, which
// (as in Go's yaml library) is treated as if no tag were written.
bool HasExplicitTag(const yaml_char_t* tag) {
  return tag != nullptr && std::string_view(reinterpret_cast<const char*>(tag)) != "!";
}

std::string LineError(size_t zero_based_line, std::string_view message) {
  return "yaml: line " + std::to_string(zero_based_line + 1) + ": " + std::string(message);
}

class ParserHandle {
 public:
  ParserHandle() { ok_ = yaml_parser_initialize(&parser_) != 0; }
  ~ParserHandle() {
    if (ok_) yaml_parser_delete(&parser_);
  }
  ParserHandle(const ParserHandle&) = delete;
  ParserHandle& operator=(const ParserHandle&) = delete;
  bool ok() const { return ok_; }
  yaml_parser_t* get() { return &parser_; }

 private:
  yaml_parser_t parser_;
  bool ok_ = false;
};

class EventHandle {
 public:
  EventHandle() = default;
  ~EventHandle() { Clear(); }
  EventHandle(const EventHandle&) = delete;
  EventHandle& operator=(const EventHandle&) = delete;
  yaml_event_t* get() { return &event_; }
  const yaml_event_t& operator*() const { return event_; }
  void Loaded() { loaded_ = true; }
  void Clear() {
    if (loaded_) yaml_event_delete(&event_);
    loaded_ = false;
  }

 private:
  yaml_event_t event_{};
  bool loaded_ = false;
};

// Builds the tree from libyaml's events. Open collections are kept on an explicit stack, so
// deep nesting costs heap, not call stack.
class TreeBuilder {
 public:
  // The document views `text` when it is borrowed, else its own copy, which the scalars view.
  TreeBuilder(std::string_view text, bool borrowed) : offsets_(text) {
    text_ = borrowed && !text.empty() ? text : document_.Keep(text);  // never a null view
    document_.SetSource(text_);
  }

  Result<Document> Run() {
    ParserHandle parser;
    if (!parser.ok()) return Fail("yaml: out of memory");
    yaml_parser_set_input_string(parser.get(), reinterpret_cast<const unsigned char*>(text_.data()), text_.size());
    EventHandle event;
    while (true) {
      event.Clear();
      if (!yaml_parser_parse(parser.get(), event.get())) return Fail(ParserError(*parser.get()));
      event.Loaded();
      const yaml_event_t& e = *event;
      switch (e.type) {
        case YAML_NO_EVENT:
        case YAML_STREAM_START_EVENT:
          break;
        case YAML_STREAM_END_EVENT:
          return Fail("EOF");
        case YAML_DOCUMENT_START_EVENT:
          Push(NewNode(Kind::kDocument, e));
          break;
        case YAML_DOCUMENT_END_EVENT:
          Close(e);
          OT_RETURN_IF_ERROR(CheckEnd(parser.get(), event));
          return std::move(document_);
        case YAML_ALIAS_EVENT:
          OT_RETURN_IF_ERROR(AddAlias(e));
          break;
        case YAML_SCALAR_EVENT:
          AddScalar(e);
          break;
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT:
          OT_RETURN_IF_ERROR(Open(e));
          break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
          Close(e);
          break;
      }
    }
  }

 private:
  // Reads the one event after the first document: libyaml ends a document where a less indented
  // block begins, and only this event tells text that follows without a document marker (an
  // error at its line) from the end of the stream or a later document, which is never read.
  Status CheckEnd(yaml_parser_t* parser, EventHandle& event) const {
    event.Clear();
    if (!yaml_parser_parse(parser, event.get())) return Fail(ParserError(*parser));
    event.Loaded();
    return {};
  }

  Node& NewNode(Kind kind, const yaml_event_t& e) {
    Node& node = document_.NewNode();
    node.kind = kind;
    node.line = static_cast<int>(std::min<size_t>(e.start_mark.line + 1, INT32_MAX));
    node.column = static_cast<int>(std::min<size_t>(e.start_mark.column + 1, INT32_MAX));
    node.offset = Narrow(offsets_.ByteOffset(e.start_mark.index));
    SetEnd(node, e);
    return node;
  }

  void SetEnd(Node& node, const yaml_event_t& e) { node.end_offset = Narrow(offsets_.ByteOffset(e.end_mark.index)); }

  // Children of the open collections wait on one shared stack, and each collection takes its
  // own into the document, exactly sized, when it closes.
  void Attach(const Node& node) { children_.push_back(&node); }

  void Push(Node& node) {
    stack_.push_back(&node);
    first_child_.push_back(children_.size());
  }

  void SetAnchor(Node& node, const yaml_char_t* anchor) {
    if (anchor == nullptr) return;
    node.set_anchor(document_.KeepTerminated(reinterpret_cast<const char*>(anchor)));
    anchors_[node.anchor().view()] = &node;
  }

  void AddScalar(const yaml_event_t& e) {
    Node& node = NewNode(Kind::kScalar, e);
    const auto& s = e.data.scalar;
    const std::string_view decoded(reinterpret_cast<const char*>(s.value), s.length);
    // Where the text as written equals the decoded text (plain scalars, and quoted ones without
    // escapes or line folds), the value views the document's copy of the text; otherwise the
    // decoded text is kept. A quoted scalar ends one byte before its end mark, at its quote.
    const size_t end = s.style == YAML_SINGLE_QUOTED_SCALAR_STYLE || s.style == YAML_DOUBLE_QUOTED_SCALAR_STYLE
                           ? std::max<size_t>(node.end_offset, 1) - 1
                           : node.end_offset;
    if (end <= text_.size() && decoded.size() <= end - std::min<size_t>(node.offset, end) &&
        text_.substr(end - decoded.size(), decoded.size()) == decoded) {
      node.value = text_.substr(end - decoded.size(), decoded.size());
    } else {
      node.value = document_.Keep(decoded);
    }
    switch (s.style) {
      case YAML_ANY_SCALAR_STYLE:
      case YAML_PLAIN_SCALAR_STYLE:
        break;
      case YAML_SINGLE_QUOTED_SCALAR_STYLE:
        node.style = kSingleQuoted;
        break;
      case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
        node.style = kDoubleQuoted;
        break;
      case YAML_LITERAL_SCALAR_STYLE:
        node.style = kLiteral;
        break;
      case YAML_FOLDED_SCALAR_STYLE:
        node.style = kFolded;
        break;
    }
    if (HasExplicitTag(s.tag)) {
      node.tag = ShortTag(s.tag, document_);
      node.style |= kTagged;
    } else if (node.style != 0) {
      node.tag = "!!str";
    } else {
      node.tag = PlainTag(node.value);
    }
    SetAnchor(node, s.anchor);
    Attach(node);
  }

  Status AddAlias(const yaml_event_t& e) {
    std::string_view name(reinterpret_cast<const char*>(e.data.alias.anchor));
    auto found = anchors_.find(name);
    if (found == anchors_.end()) {
      return Fail(LineError(e.start_mark.line, "unknown anchor '" + std::string(name) + "' referenced"));
    }
    if (open_anchored_.contains(found->second)) {
      return Fail(LineError(e.start_mark.line, "anchor '" + std::string(name) + "' value contains itself"));
    }
    Node& node = NewNode(Kind::kAlias, e);
    node.value = found->second->anchor();
    node.set_alias(found->second);
    Attach(node);
    return {};
  }

  Status Open(const yaml_event_t& e) {
    // The stack holds the document node too.
    if (stack_.size() > static_cast<size_t>(kMaxDepth)) {
      return Fail(LineError(e.start_mark.line, "exceeded max depth of " + std::to_string(kMaxDepth)));
    }
    bool mapping = e.type == YAML_MAPPING_START_EVENT;
    bool flow = mapping ? e.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE
                        : e.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE;
    // Flow collections only nest flow collections, so the open flow ones are the innermost.
    if (flow && ++flow_depth_ > kMaxFlowDepth) {
      return Fail(LineError(e.start_mark.line, "exceeded max flow depth of " + std::to_string(kMaxFlowDepth)));
    }
    Node& node = NewNode(mapping ? Kind::kMapping : Kind::kSequence, e);
    const yaml_char_t* tag = mapping ? e.data.mapping_start.tag : e.data.sequence_start.tag;
    const yaml_char_t* anchor = mapping ? e.data.mapping_start.anchor : e.data.sequence_start.anchor;
    if (flow) node.style = kFlow;
    if (HasExplicitTag(tag)) {
      node.tag = ShortTag(tag, document_);
      node.style |= kTagged;
    } else {
      node.tag = mapping ? "!!map" : "!!seq";
    }
    SetAnchor(node, anchor);
    if (anchor != nullptr) open_anchored_.insert(&node);
    Attach(node);
    Push(node);
    return {};
  }

  // Ends the innermost open collection (or the document) at the event's end.
  void Close(const yaml_event_t& e) {
    Node* node = stack_.back();
    stack_.pop_back();
    const size_t first = first_child_.back();
    first_child_.pop_back();
    node->content = document_.KeepChildren(std::span<const Node* const>(children_).subspan(first));
    children_.resize(first);
    // The keys were just read, so comparing them now costs no trip to memory.
    if (node->kind == Kind::kMapping) node->set_keys_distinct(KeysDistinct(*node));
    if ((node->style & kFlow) != 0) --flow_depth_;
    SetEnd(*node, e);
    if (!open_anchored_.empty()) open_anchored_.erase(node);
  }

  std::string ParserError(const yaml_parser_t& parser) const {
    std::string problem = parser.problem != nullptr ? parser.problem : "unknown problem parsing YAML content";
    switch (parser.error) {
      case YAML_MEMORY_ERROR:
        return "yaml: out of memory";
      case YAML_READER_ERROR: {
        // Reader problems (bad encoding, control characters) carry a byte offset, not a mark.
        size_t end = std::min(parser.problem_offset, text_.size());
        size_t line = static_cast<size_t>(std::count(text_.begin(), text_.begin() + end, '\n'));
        return LineError(line, problem);
      }
      case YAML_NO_ERROR:
      case YAML_SCANNER_ERROR:
      case YAML_PARSER_ERROR:
      case YAML_COMPOSER_ERROR:
      case YAML_WRITER_ERROR:
      case YAML_EMITTER_ERROR:
        break;
    }
    return LineError(parser.problem_mark.line, problem);
  }

  std::string_view text_;
  OffsetTable offsets_;
  Document document_;
  std::vector<Node*> stack_;         // the open collections, the document node first
  std::vector<size_t> first_child_;  // for each of them, where its children start in children_
  std::vector<const Node*> children_;
  int flow_depth_ = 0;  // open flow collections
  // Lookups only, never iterated, so their order cannot reach any output. The keys view the
  // anchors' text in their nodes.
  std::unordered_map<std::string_view, const Node*> anchors_;
  std::unordered_set<const Node*> open_anchored_;
};

}  // namespace

Result<Document> Parse(std::string_view text) { return TreeBuilder(text, false).Run(); }

Result<Document> ParseBorrowed(std::string_view text) { return TreeBuilder(text, true).Run(); }

}  // namespace ot::yaml
