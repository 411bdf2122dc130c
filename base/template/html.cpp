// HTML escaping by context: a state machine over the template's literal text decides, for
// every printed action, where in the page its output lands.
#include <cctype>
#include <string>
#include <string_view>

#include "base/printfmt/printfmt.h"
#include "base/template/internal.h"

namespace ot::tmpl {
namespace {

enum class State {
  kText,         // element text
  kRCDATA,       // title or textarea text
  kRawScript,    // script element text
  kRawStyle,     // style element text
  kComment,      // inside <!-- -->
  kTagName,      // inside an element name
  kTag,          // inside a tag, between attributes
  kAttrName,     // inside an attribute name
  kAfterName,    // after an attribute name, before "=" or the next name
  kBeforeValue,  // after "="
  kAttrValue,    // inside an attribute value
};

enum class AttrKind { kNormal, kURL, kStyle, kScript };
enum class Delim { kNone, kDouble, kSingle, kUnquoted };
// How much of a URL has gone by: nothing but blanks, something before any "?" or "#", or one of
// those two. It decides how strictly the next value is encoded.
enum class URLPart { kNone, kPreQuery, kQuery };

// Where in the page the next character lands. It is carried from node to node, and Branches copies
// it so that each branch starts from the same place.
struct Context {
  State state = State::kText;
  std::string element;  // kTag..kAttrValue of a start tag, kRCDATA and raw text: the element name
  bool end_tag = false;
  std::string attr;  // the attribute name being read
  AttrKind attr_kind = AttrKind::kNormal;
  Delim delim = Delim::kNone;
  URLPart url = URLPart::kNone;

  bool operator==(const Context& o) const {
    return state == o.state && element == o.element && end_tag == o.end_tag && attr_kind == o.attr_kind &&
           delim == o.delim && url == o.url && (state != State::kAttrName || attr == o.attr);
  }
};

bool IsASCIILetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsHTMLSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// URL-valued attributes.
constexpr std::string_view kURLAttrs[] = {"action", "archive",    "background", "cite",   "classid",  "codebase",
                                          "data",   "formaction", "href",       "icon",   "longdesc", "manifest",
                                          "poster", "profile",    "src",        "srcset", "usemap",   "xmlns"};

// Expects a lowercase name. Prefixes are removed first, so "data-href" and "xlink:href" both end
// as "href" and count as URLs, and "data-onclick" counts as a script.
AttrKind KindOf(std::string name) {
  if (name.starts_with("data-")) name = name.substr(5);
  if (auto colon = name.find(':'); colon != std::string::npos) {
    if (name.substr(0, colon) == "xmlns") return AttrKind::kURL;
    name = name.substr(colon + 1);
  }
  // Goes by the prefix and not a list of events, so any name beginning with "on" is treated as a
  // handler.
  if (name.starts_with("on")) return AttrKind::kScript;
  if (name == "style") return AttrKind::kStyle;
  for (std::string_view url : kURLAttrs) {
    if (name == url) return AttrKind::kURL;
  }
  // Catches custom names too: "data-image-url" becomes "image-url", which contains "url".
  if (name.find("src") != std::string::npos || name.find("uri") != std::string::npos ||
      name.find("url") != std::string::npos) {
    return AttrKind::kURL;
  }
  return AttrKind::kNormal;
}

// Leaves a tag at its ">".
void CloseTag(Context& c) {
  // These elements hold text in which tags aren't recognized until their own end tag. The element
  // name is kept because Transition needs it to find that end tag. An end tag such as "</script>"
  // goes back to plain text instead.
  if (!c.end_tag &&
      (c.element == "script" || c.element == "style" || c.element == "title" || c.element == "textarea")) {
    c.state = c.element == "script" ? State::kRawScript : c.element == "style" ? State::kRawStyle : State::kRCDATA;
  } else {
    c.state = State::kText;
    c.element.clear();
  }
  c.end_tag = false;
  c.attr.clear();
  c.attr_kind = AttrKind::kNormal;
  c.delim = Delim::kNone;
  c.url = URLPart::kNone;
}

// Whether text[i..] is "</name" followed by a blank, "/" or ">" (or the end of this text).
bool AtEndTag(std::string_view text, size_t i, std::string_view name) {
  if (text.substr(i, 2) != "</") return false;
  // Must come before the loop, which reads name.size() characters after the "</".
  if (text.size() < i + 2 + name.size()) return false;
  for (size_t k = 0; k < name.size(); ++k) {
    // Only the text is lowered: name must already be lowercase, as Transition stores it.
    if (Lower(text[i + 2 + k]) != name[k]) return false;
  }
  size_t after = i + 2 + name.size();
  // The name has to end here, so "</scripts" does not close a script.
  return after == text.size() || IsHTMLSpace(text[after]) || text[after] == '/' || text[after] == '>';
}

// Runs the text through the state machine, appending what the page keeps (HTML comments go).
void Transition(Context& c, std::string_view text, std::string& kept) {
  size_t i = 0;
  while (i < text.size()) {
    const char ch = text[i];
    switch (c.state) {
      case State::kText:
        if (text.substr(i, 4) == "<!--") {
          c.state = State::kComment;
          i += 4;
          continue;
        }
        // A "<" or "</" that ends the literal text is followed by an action: that action would
        // name the element.
        if (ch == '<' && (i + 1 == text.size() || IsASCIILetter(text[i + 1]) ||
                          (text[i + 1] == '/' && (i + 2 == text.size() || IsASCIILetter(text[i + 2]))))) {
          c.end_tag = i + 1 < text.size() && text[i + 1] == '/';
          c.state = State::kTagName;
          c.element.clear();
          kept += text.substr(i, c.end_tag ? 2 : 1);
          i += c.end_tag ? 2 : 1;
          continue;
        }
        break;
      case State::kRCDATA:
      case State::kRawScript:
      case State::kRawStyle:
        if (AtEndTag(text, i, c.element)) {
          kept += "</";
          i += 2;
          c.end_tag = true;
          c.state = State::kTagName;
          // The name is collected again in kTagName; end_tag then tells CloseTag to return to
          // plain text.
          c.element.clear();
          continue;
        }
        break;
      case State::kComment:
        if (text.substr(i, 3) == "-->") {
          c.state = State::kText;
          i += 3;
        } else {
          ++i;
        }
        continue;
      case State::kTagName:
        if (IsASCIILetter(ch) || (ch >= '0' && ch <= '9') || ch == '-' || ch == ':') {
          c.element += Lower(ch);
          break;
        }
        c.state = State::kTag;
        // Reads the character again as part of the tag, so the ">" in "<b>" still reaches
        // CloseTag.
        continue;
      case State::kTag:
        if (ch == '>') {
          CloseTag(c);
        } else if (!IsHTMLSpace(ch) && ch != '/') {
          c.state = State::kAttrName;
          c.attr.assign(1, Lower(ch));
        }
        break;
      case State::kAttrName:
        if (IsHTMLSpace(ch)) {
          c.state = State::kAfterName;
        } else if (ch == '=') {
          c.state = State::kBeforeValue;
          // Only at the "=" is the name known to be complete.
          c.attr_kind = KindOf(c.attr);
        } else if (ch == '>') {
          CloseTag(c);
        } else if (ch == '/') {
          c.state = State::kTag;
        } else {
          c.attr += Lower(ch);
        }
        break;
      case State::kAfterName:
        if (ch == '=') {
          c.state = State::kBeforeValue;
          c.attr_kind = KindOf(c.attr);
        } else if (ch == '>') {
          CloseTag(c);
        } else if (!IsHTMLSpace(ch)) {
          c.state = State::kAttrName;
          c.attr.assign(1, Lower(ch));
        }
        break;
      case State::kBeforeValue:
        if (IsHTMLSpace(ch)) break;
        if (ch == '>') {
          CloseTag(c);
          break;
        }
        c.state = State::kAttrValue;
        c.url = URLPart::kNone;
        if (ch == '"' || ch == '\'') {
          c.delim = ch == '"' ? Delim::kDouble : Delim::kSingle;
          break;
        }
        c.delim = Delim::kUnquoted;
        // The first character of an unquoted value already belongs to it, so it is read again
        // there and can set the URL part.
        continue;
      case State::kAttrValue: {
        const bool ends = (c.delim == Delim::kDouble && ch == '"') || (c.delim == Delim::kSingle && ch == '\'') ||
                          (c.delim == Delim::kUnquoted && (IsHTMLSpace(ch) || ch == '>'));
        if (ends) {
          c.delim = Delim::kNone;
          c.url = URLPart::kNone;
          c.attr_kind = AttrKind::kNormal;
          c.attr.clear();
          c.state = State::kTag;
          // A ">" ends both the unquoted value and the tag, so kTag has to see it as well.
          if (ch == '>') continue;
          break;
        }
        if (c.attr_kind == AttrKind::kURL) {
          // In "/a?b=", the "/" sets kPreQuery and the "?" sets kQuery, which then lasts to the
          // end of the value. Leading blanks leave kNone in place, so an action after them is
          // still handled as the start of the URL.
          if (ch == '?' || ch == '#') {
            c.url = URLPart::kQuery;
          } else if (c.url == URLPart::kNone && !IsHTMLSpace(ch)) {
            c.url = URLPart::kPreQuery;
          }
        }
        break;
      }
    }
    kept += ch;
    ++i;
  }
}

std::string Describe(const Context& c) {
  switch (c.state) {
    case State::kText:
      return "element text";
    case State::kRCDATA:
      return "<" + c.element + "> text";
    case State::kRawScript:
      return "<script> text";
    case State::kRawStyle:
      return "<style> text";
    case State::kComment:
      return "an HTML comment";
    case State::kTagName:
      return "an element name";
    case State::kTag:
      return "a tag";
    case State::kAttrName:
      return "an attribute name";
    case State::kAfterName:
      return "a tag after an attribute name";
    case State::kBeforeValue:
      return "a tag before an attribute value";
    case State::kAttrValue: {
      std::string s = "the value of attribute " + printfmt::Quote(c.attr);
      if (c.url == URLPart::kQuery)
        s += " after its query";
      else if (c.url == URLPart::kPreQuery)
        s += " after its start";
      return s;
    }
  }
  return "an unknown context";
}

class Escaper {
 public:
  // One entry per action, found by action_index. An action that only sets variables keeps the
  // default.
  explicit Escaper(Template::State& state) : state_(state) { state_.escapes.resize(state_.action_count); }

  Status Run() {
    Context c;
    return List(state_.root, c);
  }

 private:
  Error Err(size_t pos, std::string_view message) const {
    return PositionError(state_.name, state_.text, pos, message);
  }

  // Decides an action's escaping and the context after it.
  Status Action(Node& node, Context& c) {
    ActionEscape& e = state_.escapes[node.action_index];
    // Since it writes nothing, the context stays as it was too.
    if (!node.pipe.decls.empty()) return {};  // prints nothing
    switch (c.state) {
      case State::kText:
      case State::kRCDATA:
        e.first = Escape::kText;
        return {};
      case State::kComment:
        e.first = Escape::kElide;
        return {};
      case State::kRawStyle:
        e.first = Escape::kCSS;
        return {};
      case State::kRawScript:
        return Err(node.pos, "an output inside a <script> element is refused; move the value into the page's text");
      case State::kTagName:
      case State::kTag:
      case State::kAttrName:
      case State::kAfterName:
        return Err(node.pos,
                   printfmt::Sprintf("an output inside %s is refused; print values only in text or attribute values",
                                  Describe(c)));
      // The action itself begins an unquoted value, as in title={{.T}}. The state must move on, so
      // that the text after it is read as the rest of that value.
      case State::kBeforeValue:
        c.state = State::kAttrValue;
        c.delim = Delim::kUnquoted;
        c.url = URLPart::kNone;
        break;
      case State::kAttrValue:
        break;
    }
    switch (c.attr_kind) {
      case AttrKind::kScript:
        return Err(node.pos, printfmt::Sprintf("an output inside the event handler attribute %q is refused", c.attr));
      case AttrKind::kStyle:
        e.first = Escape::kCSS;
        break;
      case AttrKind::kURL:
        // In href="{{.Base}}/x?q={{.Q}}" the first action gets kURLStart and the second kURLQuery.
        // The first also moves the context to kPreQuery, so an action directly after it would get
        // kURLPart and no scheme test.
        e.first = c.url == URLPart::kNone       ? Escape::kURLStart
                  : c.url == URLPart::kPreQuery ? Escape::kURLPart
                                                : Escape::kURLQuery;
        if (c.url == URLPart::kNone) c.url = URLPart::kPreQuery;
        break;
      case AttrKind::kNormal:
        // Both choices already write entities, so the flags below are not needed.
        e.first = c.delim == Delim::kUnquoted ? Escape::kUnquotedAttr : Escape::kText;
        return {};
    }
    // URL and CSS values in an attribute need entity escaping on top of their own encoding. A
    // value in a <style> element returns earlier without these flags, because browsers don't
    // decode entities there.
    e.unquoted = c.delim == Delim::kUnquoted;
    e.in_attr = !e.unquoted;
    return {};
  }

  // Which branch runs is known only at execution, so what follows must fit either one. A missing
  // else is an empty list and ends where it began: {{if .X}}<b {{end}} fails, with one end in a
  // tag and the other in text.
  Status Branches(Node& node, Context& c, const char* keyword) {
    Context body = c;
    OT_RETURN_IF_ERROR(List(node.body, body));
    // The body may run many times, and each round must find the context that the first one did.
    if (node.type == NodeType::kRange && !(body == c)) {
      return Err(node.pos, printfmt::Sprintf("{{range}} body ends in %s but began in %s; it must end where it began",
                                          Describe(body), Describe(c)));
    }
    Context other = c;
    OT_RETURN_IF_ERROR(List(node.else_list, other));
    if (!(body == other)) {
      return Err(node.pos, printfmt::Sprintf("{{%s}} branches end in different contexts: %s and %s", keyword,
                                          Describe(body), Describe(other)));
    }
    c = body;
    return {};
  }

  // Visits nodes in page order, passing one context along. Text nodes are replaced in place by
  // what Transition kept, which is how HTML comments disappear from the output.
  Status List(NodeList& list, Context& c) {
    for (auto& node : list) {
      switch (node->type) {
        case NodeType::kText: {
          std::string kept;
          kept.reserve(node->text.size());
          Transition(c, node->text, kept);
          node->text = std::move(kept);
          break;
        }
        case NodeType::kComment:
          break;
        case NodeType::kAction:
          OT_RETURN_IF_ERROR(Action(*node, c));
          break;
        case NodeType::kIf:
          OT_RETURN_IF_ERROR(Branches(*node, c, "if"));
          break;
        case NodeType::kWith:
          OT_RETURN_IF_ERROR(Branches(*node, c, "with"));
          break;
        case NodeType::kRange:
          OT_RETURN_IF_ERROR(Branches(*node, c, "range"));
          break;
      }
    }
    return {};
  }

  Template::State& state_;
};

void EntityEscape(std::string_view text, bool unquoted, std::string& out) {
  // Runs of characters that need nothing are appended whole.
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    const char* entity = nullptr;
    // Declared outside the switch because entity may point into its buffer until it is appended.
    std::string numeric;
    switch (ch) {
      case '&':
        entity = "&amp;";
        break;
      case '<':
        entity = "&lt;";
        break;
      case '>':
        entity = "&gt;";
        break;
      case '"':
        entity = "&#34;";
        break;
      case '\'':
        entity = "&#39;";
        break;
      case '\0':
        // A NUL becomes the UTF-8 form of U+FFFD, the replacement character.
        entity = "\xEF\xBF\xBD";
        break;
      default:
        // In an unquoted value these would end it or confuse its parsing. A blank is written as
        // "&#32;".
        if (unquoted && (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\f' || ch == '\r' || ch == '=' || ch == '`')) {
          numeric = "&#" + std::to_string(static_cast<int>(ch)) + ";";
          entity = numeric.c_str();
        }
    }
    if (entity == nullptr) continue;
    out.append(text.substr(run, i - run));
    out += entity;
    run = i + 1;
  }
  out.append(text.substr(run));
}

// Whether a URL may be used as it is: relative, or with the scheme http, https or mailto.
bool SafeScheme(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos) return true;
  // A colon after "/", "?" or "#" belongs to the path or query, so "/a:b" is relative and has no
  // scheme to test.
  if (url.substr(0, colon).find_first_of("/?#") != std::string_view::npos) return true;
  std::string scheme;
  // Schemes ignore case, so "HTTPS:" passes like "https:".
  for (char ch : url.substr(0, colon)) scheme += Lower(ch);
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

void PercentEncode(unsigned char ch, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // One byte becomes three characters: 0x2F gives "%2F", from 2 and 15.
  out += '%';
  out += kHex[ch >> 4];
  out += kHex[ch & 15];
}

// Percent-encodes what may not stand in a URL, keeping its reserved characters and escapes.
void NormalizeURL(std::string_view url, std::string& out) {
  for (char c : url) {
    const auto ch = static_cast<unsigned char>(c);
    // "%" is kept, so an escape such as "%20" isn't encoded twice, while a plain blank becomes
    // "%20". Bytes from 0x80 up are encoded one by one, whatever isalnum says of them in the
    // current locale.
    const bool keep = std::isalnum(ch) || std::string_view("-._~!#$&*+,/:;=?@[]%'()").find(c) != std::string_view::npos;
    if (keep && ch < 0x80) {
      out += c;
    } else {
      PercentEncode(ch, out);
    }
  }
}

// Percent-encodes everything but unreserved characters (a query or fragment component).
void QueryEscape(std::string_view text, std::string& out) {
  for (char c : text) {
    const auto ch = static_cast<unsigned char>(c);
    // Reserved characters are encoded too, so "a&b=c" becomes "a%26b%3Dc" and stays one value
    // instead of adding a parameter.
    if (ch < 0x80 && (std::isalnum(ch) || c == '-' || c == '_' || c == '.' || c == '~')) {
      out += c;
    } else {
      PercentEncode(ch, out);
    }
  }
}

// Accepts simple values like "#fff" or "10px 2em", and the empty text. Without ":", ";", quotes or
// parentheses, a value can't begin another declaration or call url().
bool PlainCSSValue(std::string_view text) {
  for (char c : text) {
    const auto ch = static_cast<unsigned char>(c);
    if (ch >= 0x80 ||
        !(std::isalnum(ch) || c == '#' || c == '.' || c == '%' || c == '-' || c == ' ' || c == '\t' || c == ',')) {
      return false;
    }
  }
  return true;
}

}  // namespace

Status EscapeHTML(Template::State& state) { return Escaper(state).Run(); }

// Kinds for plain text write straight to out. URL and CSS kinds build step first and share the
// entity pass at the end.
void WriteEscaped(const ActionEscape& escape, std::string_view text, std::string& out) {
  std::string step;
  switch (escape.first) {
    case Escape::kNone:
      out += text;
      return;
    case Escape::kElide:
      return;
    case Escape::kText:
      EntityEscape(text, false, out);
      return;
    case Escape::kUnquotedAttr:
      EntityEscape(text, true, out);
      return;
    case Escape::kURLStart:
      if (!SafeScheme(text)) {
        // A refused URL is replaced whole; the leading "#" makes the marker a mere fragment of the
        // current page.
        step = "#ZgotmplZ";
      } else {
        NormalizeURL(text, step);
      }
      break;
    case Escape::kURLPart:
      NormalizeURL(text, step);
      break;
    case Escape::kURLQuery:
      QueryEscape(text, step);
      break;
    case Escape::kCSS:
      step = PlainCSSValue(text) ? std::string(text) : std::string("ZgotmplZ");
      break;
  }
  // Entities come last because the browser decodes them first. In a quoted href, "/a b&c" becomes
  // "/a%20b&c" and then "/a%20b&amp;c".
  if (escape.in_attr || escape.unquoted) {
    EntityEscape(step, escape.unquoted, out);
  } else {
    out += step;
  }
}

}  // namespace ot::tmpl
