/*
 * Turns a node tree into YAML text by feeding libyaml's emitter a stream of events, and offers
 * builders for making such trees in code. Emit creates a Writer for a single run: Run opens the
 * stream and the document, Write walks the tree depth first, and Send passes events on and turns
 * libyaml's failures into errors. The emitter delivers its text through AppendOutput into the
 * writer's string, which Run gives back only after the stream end event. The builders don't touch
 * libyaml; they create nodes in a Document and leave quoting to Emit, except that NewText may ask
 * for single quotes.
 */
#include "base/yaml/emit.h"

#include <yaml.h>

#include <string_view>
#include <utility>

#include "base/printfmt/printfmt.h"
#include "base/yaml/resolve.h"

namespace ot::yaml {
namespace {

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

// The tag as libyaml takes it: "!!x" expands to the core prefix (which libyaml shortens back
// to "!!x" on output); other tags are passed as written.
std::string LongTag(std::string_view tag) {
  // "!!int" becomes "tag:yaml.org,2002:int": the two marks are dropped and the rest follows the
  // prefix.
  if (tag.starts_with("!!")) return std::string(kCoreTagPrefix) + std::string(tag.substr(2));
  return std::string(tag);
}

// The pointer borrows the string's buffer, so the string must stay alive and unchanged through the
// libyaml call. Callers pass a named local or a temporary that lives to the end of the same full
// expression.
yaml_char_t* Chars(const std::string& text) { return reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.c_str())); }

// Null for an empty text, which libyaml reads as "none".
yaml_char_t* OptionalChars(const std::string& text) { return text.empty() ? nullptr : Chars(text); }

// The first matching bit wins, so a node with several style bits gets double quotes before single
// quotes, then literal, then folded. kTagged isn't looked at here; the callers handle it.
yaml_scalar_style_t ScalarStyle(unsigned style) {
  if ((style & kDoubleQuoted) != 0) return YAML_DOUBLE_QUOTED_SCALAR_STYLE;
  if ((style & kSingleQuoted) != 0) return YAML_SINGLE_QUOTED_SCALAR_STYLE;
  if ((style & kLiteral) != 0) return YAML_LITERAL_SCALAR_STYLE;
  if ((style & kFolded) != 0) return YAML_FOLDED_SCALAR_STYLE;
  return YAML_PLAIN_SCALAR_STYLE;
}

// libyaml's write callback, where `data` is the Writer's out_. Text may arrive in several chunks,
// hence the append; returning 1 reports success.
int AppendOutput(void* data, unsigned char* buffer, size_t size) {
  static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
  return 1;
}

// Good for one document: the emitter keeps the address of out_ and Run moves that string away. For
// the same reason the class can't be copied.
class Writer {
 public:
  Writer() {
    ok_ = yaml_emitter_initialize(&emitter_) != 0;
    if (!ok_) return;
    yaml_emitter_set_output(&emitter_, AppendOutput, &out_);
    yaml_emitter_set_encoding(&emitter_, YAML_UTF8_ENCODING);
    yaml_emitter_set_unicode(&emitter_, 1);
    yaml_emitter_set_indent(&emitter_, 2);
    // A negative width means no limit, so long text isn't broken across lines.
    yaml_emitter_set_width(&emitter_, -1);
    yaml_emitter_set_break(&emitter_, YAML_LN_BREAK);
  }
  ~Writer() {
    if (ok_) yaml_emitter_delete(&emitter_);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  Result<std::string> Run(const Node& node) {
    if (!ok_) return Fail("yaml: out of memory");
    const Node* top = &node;
    if (node.kind == Kind::kDocument) {
      if (node.content.size() != 1 || node.content[0] == nullptr) {
        return Fail("yaml: document node without a single value");
      }
      // Only the top node is unwrapped. A document node met further down reaches Write, which
      // refuses it.
      top = node.content[0];
    }
    yaml_event_t event;
    OT_RETURN_IF_ERROR(Send(yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING), event));
    OT_RETURN_IF_ERROR(Send(yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1), event));
    OT_RETURN_IF_ERROR(Write(*top));
    OT_RETURN_IF_ERROR(Send(yaml_document_end_event_initialize(&event, 1), event));
    OT_RETURN_IF_ERROR(Send(yaml_stream_end_event_initialize(&event), event));
    // The emitter buffers its output, so out_ is complete only once the stream has ended. On an
    // earlier error the partial text is dropped with the Writer.
    return std::move(out_);
  }

 private:
  // Hands an initialised event to the emitter, which takes it over whatever the outcome.
  Status Send(int initialized, yaml_event_t& event) {
    // `event` is a reference, so it doesn't matter that the initialising call sits in the same
    // argument list: it has run before this body reads the result.
    if (initialized == 0) return Fail("yaml: invalid UTF-8 in a scalar, tag or anchor");
    if (yaml_emitter_emit(&emitter_, &event) == 0) {
      return Fail(std::string("yaml: ") + (emitter_.problem != nullptr ? emitter_.problem : "emitter failed"));
    }
    return {};
  }

  Status Write(const Node& node) {
    switch (node.kind) {
      case Kind::kScalar:
        return WriteScalar(node);
      case Kind::kSequence:
      case Kind::kMapping:
        return WriteCollection(node);
      case Kind::kAlias: {
        // The target's current anchor comes first, so an alias follows an anchor renamed after it
        // was made; the stored name serves only when no target is linked.
        std::string name(node.alias() != nullptr ? node.alias()->anchor() : node.value);
        yaml_event_t event;
        return Send(yaml_alias_event_initialize(&event, Chars(name)), event);
      }
      case Kind::kDocument:
        return Fail("yaml: document node inside a collection");
    }
    return Fail("yaml: cannot write node of kind " + KindName(node.kind));
  }

  Status WriteScalar(const Node& node) {
    bool tagged = (node.style & kTagged) != 0;
    yaml_scalar_style_t style = ScalarStyle(node.style);
    // These flags tell libyaml whether the tag may be left out for plain and for quoted text. With
    // an explicit tag both stay 0, so the tag is written.
    int plain_implicit = 0;
    int quoted_implicit = 0;
    std::string tag;
    if (tagged) {
      tag = LongTag(node.tag);
    } else {
      // Without a tag the text alone must give the tag back: plain text resolves by the core
      // schema, any other style reads as !!str.
      plain_implicit = PlainTag(node.value) == node.tag ? 1 : 0;
      quoted_implicit = node.tag == "!!str" ? 1 : 0;
      // Quotes would turn the value into !!str, so any other tag needs plain style, whatever the
      // node asked for. "3" as !!int gives plain 1 and quoted 0 and is written plain; "abc" as
      // !!int gives 0 and 0 and fails.
      if (quoted_implicit == 0) {
        if (plain_implicit == 0) {
          return Fail(printfmt::Sprintf("yaml: cannot write untagged %s scalar %q without its tag", node.tag, node.value));
        }
        style = YAML_PLAIN_SCALAR_STYLE;
      }
      // A plain !!str that would read as another type: libyaml then picks a quoted style.
    }
    yaml_event_t event;
    const std::string value(node.value);
    return Send(yaml_scalar_event_initialize(&event, OptionalChars(std::string(node.anchor())), OptionalChars(tag),
                                             Chars(value), static_cast<int>(node.value.size()), plain_implicit,
                                             quoted_implicit, style),
                event);
  }

  Status WriteCollection(const Node& node) {
    bool mapping = node.kind == Kind::kMapping;
    // Children alternate key, value, key, value, so an odd count would leave a key without a
    // value.
    if (mapping && node.content.size() % 2 != 0) return Fail("yaml: mapping with an odd number of children");
    bool tagged = (node.style & kTagged) != 0;
    std::string tag = tagged ? LongTag(node.tag) : std::string();
    int implicit = tagged ? 0 : 1;
    bool flow = node.content.empty();
    yaml_event_t event;
    if (mapping) {
      OT_RETURN_IF_ERROR(Send(
          yaml_mapping_start_event_initialize(&event, OptionalChars(std::string(node.anchor())), OptionalChars(tag),
                                              implicit, flow ? YAML_FLOW_MAPPING_STYLE : YAML_BLOCK_MAPPING_STYLE),
          event));
    } else {
      OT_RETURN_IF_ERROR(Send(
          yaml_sequence_start_event_initialize(&event, OptionalChars(std::string(node.anchor())), OptionalChars(tag),
                                               implicit, flow ? YAML_FLOW_SEQUENCE_STYLE : YAML_BLOCK_SEQUENCE_STYLE),
          event));
    }
    for (const Node* child : node.content) OT_RETURN_IF_ERROR(Write(*child));
    return mapping ? Send(yaml_mapping_end_event_initialize(&event), event)
                   : Send(yaml_sequence_end_event_initialize(&event), event);
  }

  yaml_emitter_t emitter_;
  // Set once the emitter is initialised; Run and the destructor both check it before touching
  // emitter_.
  bool ok_ = false;
  std::string out_;
};

}  // namespace

Result<std::string> Emit(const Node& node) {
  Writer writer;
  return writer.Run(node);
}

Node& NewScalar(Document& doc, std::string_view value, std::string_view tag) {
  Node& node = doc.NewNode();
  node.kind = Kind::kScalar;
  node.value = doc.Keep(value);
  // The tag is kept with a terminator, unlike the value, whose length travels with it.
  node.tag = doc.KeepTerminated(tag);
  return node;
}

namespace {

// Whether a plain scalar of this text might not read back as text under YAML 1.1: its boolean
// and null words, merge and value keys, and every text that starts like a number or a date.
bool AmbiguousUnderYAML11(std::string_view text) {
  static constexpr std::string_view kWords[] = {
      "y",     "Y",     "yes", "Yes", "YES", "n",   "N",   "no",  "No", "NO",   "true", "True", "TRUE", "false",
      "False", "FALSE", "on",  "On",  "ON",  "off", "Off", "OFF", "~",  "null", "Null", "NULL", "=",    "<<"};
  // Empty plain text reads as null.
  if (text.empty()) return true;
  for (std::string_view w : kWords)
    if (text == w) return true;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (digit(text[0])) return true;
  // A lone sign or dot isn't flagged here. Otherwise the character after it decides, skipping a
  // dot that follows: "-.5" looks at '5' and ".inf" at 'i'. The test is broad on purpose of
  // caution, so "-name" is flagged too.
  if ((text[0] == '+' || text[0] == '-' || text[0] == '.') && text.size() > 1) {
    const char next = text[1] == '.' && text.size() > 2 ? text[2] : text[1];
    return digit(next) || next == 'i' || next == 'I' || next == 'n' || next == 'N';
  }
  return false;
}

}  // namespace

Node& NewText(Document& doc, std::string_view value) {
  Node& node = NewScalar(doc, value);
  if (AmbiguousUnderYAML11(value)) node.style |= kSingleQuoted;
  return node;
}

Node& NewSequence(Document& doc) {
  Node& node = doc.NewNode();
  node.kind = Kind::kSequence;
  // A string literal lasts for the whole program, so this tag needs no copy in the document.
  node.tag = "!!seq";
  return node;
}

Node& NewMapping(Document& doc) {
  Node& node = doc.NewNode();
  node.kind = Kind::kMapping;
  node.tag = "!!map";
  return node;
}

Node& NewAlias(Document& doc, const Node& target) {
  Node& node = doc.NewNode();
  // The name is read now, so the target's anchor must be set before this call.
  node.value = target.anchor();
  node.set_alias(&target);
  return node;
}

void Append(Document& doc, Node& sequence, const Node& item) { doc.AppendChild(sequence, item); }

// The key must go in before the value, because WriteCollection tells them apart only by position.
void Append(Document& doc, Node& mapping, const Node& key, const Node& value) {
  doc.AppendChild(mapping, key);
  doc.AppendChild(mapping, value);
}

}  // namespace ot::yaml
