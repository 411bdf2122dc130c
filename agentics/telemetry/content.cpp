#include "agentics/telemetry/content.h"

#include <array>
#include <atomic>
#include <map>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "agentics/telemetry/redact.h"
#include "base/text/utf8.h"

namespace ot::tracing {
namespace {

constexpr std::string_view kSerializationFailed = R"({"error":"telemetry serialization failed"})";
constexpr auto kSensitiveFragments =
    std::to_array<std::string_view>({"authorization", "cookie", "api_key", "secret", "password", "credential",
                                     "access_token", "refresh_token", "thinking"});
// Deeper content is no content a workflow makes; refusing it keeps the writer's recursion
// bounded.
constexpr size_t kMaxDepth = 512;

std::atomic<uint64_t> content_calls{0};

// A JSON value as read back, numbers as their exact text.
struct Node {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = Kind::kNull;
  bool boolean = false;
  std::string text{};  // a number's digits or a string's value
  std::vector<Node> items{};
  std::map<std::string, Node> members{};  // sorted, as a generic JSON object is written
};

// Builds the Node tree from the parser's events.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  Node root;
  bool too_deep = false;

  bool null() override { return Put(Node{}); }
  bool boolean(bool value) override { return Put(Node{.kind = Node::Kind::kBool, .boolean = value}); }
  bool number_integer(number_integer_t value) override { return Number(std::to_string(value)); }
  bool number_unsigned(number_unsigned_t value) override { return Number(std::to_string(value)); }
  bool number_float(number_float_t, const string_t& raw) override { return Number(raw); }
  bool string(string_t& value) override { return Put(Node{.kind = Node::Kind::kString, .text = std::move(value)}); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return Open(Node::Kind::kObject); }
  bool key(string_t& name) override {
    keys_.back() = std::move(name);
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(Node::Kind::kArray); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool Number(std::string text) { return Put(Node{.kind = Node::Kind::kNumber, .text = std::move(text)}); }

  // Places a finished value in its container (or as the root) and returns where it now lives.
  Node* Place(Node value) {
    if (open_.empty()) {
      root = std::move(value);
      return &root;
    }
    Node& parent = *open_.back();
    if (parent.kind == Node::Kind::kArray) {
      parent.items.push_back(std::move(value));
      return &parent.items.back();
    }
    Node& slot = parent.members[keys_.back()];  // a repeated name keeps its last value
    slot = std::move(value);
    return &slot;
  }
  bool Put(Node value) {
    Place(std::move(value));
    return true;
  }
  bool Open(Node::Kind kind) {
    if (open_.size() >= kMaxDepth) {
      too_deep = true;
      return false;
    }
    // Children are placed once their container is in its final place, so pointers to open
    // containers stay valid: an open container is always the last child of its parent.
    open_.push_back(Place(Node{.kind = kind}));
    keys_.emplace_back();
    return true;
  }
  bool Close() {
    open_.pop_back();
    keys_.pop_back();
    return true;
  }

  std::vector<Node*> open_;
  std::vector<std::string> keys_;
};

// Appends a text cleaned of URL credentials and queries; most texts hold no URL and are
// written as they are.
void AppendCleanText(std::string& out, std::string_view text) {
  if (!text.starts_with('/') && text.find("http") == std::string_view::npos) {
    canonjson::AppendString(out, text);
    return;
  }
  canonjson::AppendString(out, CleanURL(text));
}

// Writes the sanitised form of the node: sensitive members left out, texts cleaned.
void WriteSanitised(const Node& node, std::string& out) {
  switch (node.kind) {
    case Node::Kind::kNull:
      out += "null";
      return;
    case Node::Kind::kBool:
      out += node.boolean ? "true" : "false";
      return;
    case Node::Kind::kNumber:
      out += node.text;
      return;
    case Node::Kind::kString:
      AppendCleanText(out, node.text);
      return;
    case Node::Kind::kArray: {
      out += '[';
      for (size_t i = 0; i < node.items.size(); ++i) {
        if (i > 0) out += ',';
        WriteSanitised(node.items[i], out);
      }
      out += ']';
      return;
    }
    case Node::Kind::kObject: {
      out += '{';
      bool first = true;
      for (const auto& [name, value] : node.members) {
        if (SensitiveKey(name)) continue;
        if (!first) out += ',';
        first = false;
        canonjson::AppendString(out, name);
        out += ':';
        WriteSanitised(value, out);
      }
      out += '}';
      return;
    }
  }
}

// The sanitised JSON of a value held in memory, written in one pass: the same JSON value as
// writing it, reading it back and sanitising that, without the round trip. Fails on a float
// that JSON cannot hold, or on nesting deeper than kMaxDepth.
bool WriteSanitisedValue(const canonjson::Value& value, std::string& out, size_t depth) {
  if (depth > kMaxDepth) return false;
  return std::visit(
      [&](const auto& v) -> bool {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          out += "null";
        } else if constexpr (std::is_same_v<V, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<V, int64_t>) {
          out += std::to_string(v);
        } else if constexpr (std::is_same_v<V, double>) {
          if (!canonjson::AppendFloat(out, v).ok()) return false;
        } else if constexpr (std::is_same_v<V, std::string>) {
          AppendCleanText(out, v);
        } else if constexpr (std::is_same_v<V, canonjson::Value::Array>) {
          out += '[';
          for (size_t i = 0; i < v.size(); ++i) {
            if (i > 0) out += ',';
            if (!WriteSanitisedValue(v[i], out, depth + 1)) return false;
          }
          out += ']';
        } else {
          out += '{';
          bool first = true;
          for (const auto& [name, member] : v) {
            if (SensitiveKey(name)) continue;
            if (!first) out += ',';
            first = false;
            canonjson::AppendString(out, name);
            out += ':';
            if (!WriteSanitisedValue(member, out, depth + 1)) return false;
          }
          out += '}';
        }
        return true;
      },
      value.V);
}

// The text with every byte that is not part of a valid UTF-8 sequence dropped.
std::string DropInvalidUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const size_t n = text::Utf8SequenceLength(text, at);
    if (text::IsValidSequenceAt(text, at)) out.append(text.substr(at, n));
    at += n;
  }
  return out;
}

ContentText Bounded(std::string json) {
  if (json.size() <= kMaxContentBytes) return ContentText{.JSON = std::move(json)};
  const std::string preview = DropInvalidUTF8(std::string_view(json).substr(0, kContentPreviewBytes));
  std::string out = R"({"preview":)";
  canonjson::AppendString(out, preview);
  out += R"(,"truncated":true})";
  return ContentText{.JSON = std::move(out), .Truncated = true};
}

ContentText Sanitised(std::string_view json) {
  TreeBuilder builder;
  bool parsed = false;
  try {
    parsed = nlohmann::json::sax_parse(json, &builder, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception&) {
    parsed = false;
  }
  if (!parsed || builder.too_deep) return ContentText{.JSON = std::string(kSerializationFailed)};
  std::string out;
  out.reserve(json.size());
  WriteSanitised(builder.root, out);
  return Bounded(std::move(out));
}

}  // namespace

bool SensitiveKey(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c == '-') c = '_';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view fragment : kSensitiveFragments) {
    if (folded.find(fragment) != std::string::npos) return true;
  }
  return false;
}

ContentText Content(const canonjson::Value& value) {
  content_calls.fetch_add(1, std::memory_order_relaxed);
  std::string out;
  if (!WriteSanitisedValue(value, out, 0)) return ContentText{.JSON = std::string(kSerializationFailed)};
  return Bounded(std::move(out));
}

ContentText ContentOfJSON(std::string_view json) {
  content_calls.fetch_add(1, std::memory_order_relaxed);
  return Sanitised(json);
}

uint64_t ContentCalls() { return content_calls.load(std::memory_order_relaxed); }

}  // namespace ot::tracing
