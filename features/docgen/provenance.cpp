// Provenance markers: every value a previewed template prints is wrapped in a marker naming
// the action that printed it, so the editor can lead from the page back to the template.
#include <algorithm>
#include <cctype>
#include <map>
#include <string>

#include "base/printfmt/printfmt.h"
#include "features/docgen/internal.h"

namespace ot::docgen {
namespace {

// Scanner states, stored as plain ints in ActionSpan::state. Text must stay 0, the value that the
// header promises.
enum HTMLState { kHTMLText = 0, kHTMLTag, kHTMLDouble, kHTMLSingle, kHTMLComment, kHTMLRaw };

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The run of ASCII letters and digits at text[i], lower-cased.
std::string TagName(std::string_view text, size_t i) {
  std::string name;
  while (i < text.size() && std::isalnum(static_cast<unsigned char>(text[i]))) {
    name += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    ++i;
  }
  return name;
}

// Offsets refer to the original text, so all insertions can be gathered before one is applied.
struct Insertion {
  size_t at;
  int order;  // closers before openers at one offset
  std::string text;
};

// Joins two views of the template: the parser knows which actions print, the scanner knows where
// each action stands. A marker goes only around an action that prints and stands in plain text or
// markup.
std::string Instrument(std::string_view text, std::vector<ActionSpan> spans, bool html) {
  ot::Result<tmpl::Template> parsed = tmpl::Template::Parse("provenance", text);
  // A template that does not parse is returned unchanged; the parse in ExecuteDocTemplate then
  // reports the error.
  if (!parsed.ok()) return std::string(text);
  std::sort(spans.begin(), spans.end(), [](const ActionSpan& a, const ActionSpan& b) { return a.open < b.open; });
  std::map<size_t, const ActionSpan*> wrap;
  for (size_t pos : OutputActionOffsets(parsed->Root())) {
    // A node's position lies somewhere inside its action. With spans opening at 10 and 40,
    // position 13 finds the span at 40, and the step back gives the one at 10.
    auto it =
        std::upper_bound(spans.begin(), spans.end(), pos, [](size_t p, const ActionSpan& s) { return p < s.open; });
    if (it == spans.begin()) continue;
    --it;
    const int wrappable = html ? kHTMLText : static_cast<int>(TypstContext::kMarkup);
    // The check against close rejects a position that no span covers, such as an action in a Typst
    // comment. Inside a tag, string or code a marker would break the syntax, so other states are
    // skipped.
    if (pos < it->close && it->state == wrappable) wrap[it->open] = &*it;
  }
  std::vector<Insertion> inserts;
  for (const auto& [open, span] : wrap) {
    // The offsets name the action in the template as the editor holds it, before markers shift
    // anything.
    const std::string where = printfmt::Sprintf("%d:%d", span->open, span->close);
    // A trim marker removes the white space beside the action: the markers go outside it, so
    // that the trim still reaches it.
    size_t start = span->open;
    // Only a minus followed by white space trims; "{{-3}}" prints a number. The size check keeps
    // the index within the text.
    if (text.substr(span->open, 4).size() == 4 && text[span->open + 2] == '-' && IsSpace(text[span->open + 3])) {
      while (start > 0 && IsSpace(text[start - 1])) --start;
    }
    size_t end = span->close;
    if (end >= 4 && text.substr(end - 4, 4).size() == 4 && text[end - 3] == '-' && IsSpace(text[end - 4]) &&
        text.substr(span->open, 4) != "{{/*") {
      while (end < text.size() && IsSpace(text[end])) ++end;
    }
    inserts.push_back({start, 1, html ? "<span data-srcpos=\"" + where + "\">" : "#link(\"ot://var/" + where + "\")["});
    inserts.push_back({end, 0, html ? "</span>" : "]"});
  }
  // At a shared offset the closer comes first, so for {{.A}}{{.B}} the marker of A ends before
  // that of B begins instead of enclosing it.
  std::stable_sort(inserts.begin(), inserts.end(), [](const Insertion& a, const Insertion& b) {
    return a.at != b.at ? a.at < b.at : a.order < b.order;
  });
  std::string out;
  out.reserve(text.size() + inserts.size() * 32);
  size_t cursor = 0;
  for (const Insertion& ins : inserts) {
    out += text.substr(cursor, ins.at - cursor);
    out += ins.text;
    cursor = ins.at;
  }
  out += text.substr(cursor);
  return out;
}

}  // namespace

// Gives the offset just past the closing braces, or the text's size when the action never ends.
// Braces within quotes, backquotes or a comment do not count as the end.
size_t FindActionClose(std::string_view text, size_t open) {
  if (text.substr(open, 4) == "{{/*") {
    size_t end = text.find("*/}}", open + 2);
    return end == std::string_view::npos ? text.size() : end + 4;
  }
  size_t i = open + 2;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      ++i;
      while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
      // After a backslash the loop skips two characters and may overshoot a text that ends there;
      // the minimum brings the index back.
      i = std::min(i + 1, text.size());
      continue;
    }
    if (c == '`') {
      size_t end = text.find('`', i + 1);
      i = end == std::string_view::npos ? text.size() : end + 1;
      continue;
    }
    if (text.substr(i, 2) == "}}") return i + 2;
    ++i;
  }
  return text.size();
}

// Walks the text once and notes the state at which each action opens. Actions are skipped whole,
// so quotes or angle brackets in them cannot change the state. In <a href="{{.U}}">{{.T}}</a> the
// first is in a double-quoted attribute, the second in text.
std::vector<ActionSpan> ScanActionSpans(std::string_view text) {
  std::vector<ActionSpan> spans;
  int state = kHTMLText;
  std::string raw;  // the remembered raw-text element
  size_t i = 0;
  while (i < text.size()) {
    if (text.substr(i, 2) == "{{") {
      size_t close = FindActionClose(text, i);
      spans.push_back({i, close, state});
      i = close;
      continue;
    }
    const char c = text[i];
    switch (state) {
      case kHTMLText:
        // Must be tested before the plain angle bracket, which would take the comment for a tag.
        if (text.substr(i, 4) == "<!--") {
          state = kHTMLComment;
          i += 4;
          continue;
        }
        if (c == '<') {
          const bool closing = i + 1 < text.size() && text[i + 1] == '/';
          std::string name = TagName(text, i + (closing ? 2 : 1));
          raw.clear();
          // The content of these elements is not parsed as markup, so a span inserted there would
          // appear literally. The name is kept until the tag's closing bracket switches to the raw
          // state.
          if (!closing && (name == "style" || name == "title" || name == "script" || name == "textarea")) raw = name;
          state = kHTMLTag;
        }
        break;
      case kHTMLTag:
        if (c == '"')
          state = kHTMLDouble;
        else if (c == '\'')
          state = kHTMLSingle;
        else if (c == '>')
          state = raw.empty() ? kHTMLText : kHTMLRaw;
        break;
      case kHTMLDouble:
        if (c == '"') state = kHTMLTag;
        break;
      case kHTMLSingle:
        if (c == '\'') state = kHTMLTag;
        break;
      case kHTMLComment:
        if (text.substr(i, 3) == "-->") {
          state = kHTMLText;
          i += 3;
          continue;
        }
        break;
      case kHTMLRaw:
        // Only the matching end tag leaves the raw state, so "</b>" inside a script does not.
        // Clearing the name makes the bracket that ends this tag lead back to text.
        if (text.substr(i, 2) == "</" && TagName(text, i + 2) == raw) {
          state = kHTMLTag;
          raw.clear();
        }
        break;
    }
    ++i;
  }
  return spans;
}

// Parentheses open code and square brackets open markup, with a stack restoring the outer context.
// In #image("{{.P}}") the action is in a string; in #box(inset: 2pt)[{{.A}}] it is in markup and
// can be wrapped.
std::vector<ActionSpan> ScanTypstActionSpans(std::string_view text) {
  std::vector<ActionSpan> spans;
  TypstContext context = TypstContext::kMarkup;
  std::vector<TypstContext> stack;
  size_t i = 0;
  while (i < text.size()) {
    if (text.substr(i, 2) == "{{") {
      size_t close = FindActionClose(text, i);
      spans.push_back({i, close, static_cast<int>(context)});
      i = close;
      continue;
    }
    const char c = text[i];
    if (context == TypstContext::kString) {
      // Strings start only in code, so their end returns there without using the stack.
      if (c == '"') context = TypstContext::kCode;
      i += c == '\\' ? 2 : 1;
      continue;
    }
    // Actions in a line comment get no span. A comment on the last line, without a line feed, ends
    // the scan.
    if (text.substr(i, 2) == "//") {
      size_t lf = text.find('\n', i);
      if (lf == std::string_view::npos) break;
      i = lf + 1;
      continue;
    }
    if (c == '"' && context == TypstContext::kCode) {
      context = TypstContext::kString;
    } else if (c == '(') {
      stack.push_back(context);
      context = TypstContext::kCode;
    } else if (c == '[') {
      stack.push_back(context);
      context = TypstContext::kMarkup;
    } else if ((c == ')' || c == ']') && !stack.empty()) {
      // Reached only with something on the stack; an unmatched closer is ordinary text and leaves
      // the context as it is.
      context = stack.back();
      stack.pop_back();
    }
    ++i;
  }
  return spans;
}

// Walks the parsed tree, not an execution: both branches of a condition are visited, and an action
// inside a range is listed once however often it runs.
std::vector<size_t> OutputActionOffsets(const tmpl::NodeList& nodes) {
  std::vector<size_t> out;
  auto walk = [&out](auto& self, const tmpl::NodeList& list) -> void {
    for (const auto& node : list) {
      switch (node->type) {
        case tmpl::NodeType::kAction:
          // An action that declares a variable, such as {{$x := .Name}}, prints nothing and must
          // not get a marker.
          if (node->pipe.decls.empty()) out.push_back(node->pos);
          break;
        case tmpl::NodeType::kIf:
        case tmpl::NodeType::kRange:
        case tmpl::NodeType::kWith:
          self(self, node->body);
          self(self, node->else_list);
          break;
        case tmpl::NodeType::kText:
        case tmpl::NodeType::kComment:
          break;
      }
    }
  };
  walk(walk, nodes);
  return out;
}

std::string InstrumentHTMLTemplate(std::string_view text) { return Instrument(text, ScanActionSpans(text), true); }
std::string InstrumentTypstTemplate(std::string_view text) {
  return Instrument(text, ScanTypstActionSpans(text), false);
}

}  // namespace ot::docgen
