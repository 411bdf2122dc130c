// Typst template data: pictures staged beside the document, and every printed text escaped for
// the place it lands in, so that data never acts as Typst markup or code.
#include <algorithm>
#include <string>

#include "features/docgen/internal.h"

namespace ot::docgen {
namespace {

// Characters that open markup anywhere in a line.
constexpr std::string_view kMarkupChars = "\\`$#[]<>@*_~/";

// The length of the line break at text[i], or 0: LF, CR, CR LF, VT, FF, U+0085, U+2028, U+2029.
size_t LineBreakAt(std::string_view text, size_t i) {
  // The index must lie inside text. The cast matters because char may be signed, and then no byte
  // would equal 0xC2 or 0xE2.
  const auto c = static_cast<unsigned char>(text[i]);
  // CR LF counts as one break of two bytes, so the caller steps over both at once.
  if (c == '\r') return i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
  if (c == '\n' || c == '\v' || c == '\f') return 1;
  if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) return 2;
  if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
      (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
    return 3;
  }
  return 0;
}

// Only plain tokens may stand in code unquoted: numbers with units, identifiers, colours.
bool PlainCodeToken(std::string_view text) {
  // all_of is true for an empty range, so without this an empty value would leave nothing at all
  // in the code.
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '%' || c == '_';
  });
}

// Writes each action's value in the form its place in the document needs. ExecuteTypst works out
// the places beforehand and passes them in, one per action index.
class TypstPrinter : public tmpl::Printer {
 public:
  explicit TypstPrinter(std::vector<TypstContext> contexts) : contexts_(std::move(contexts)) {}
  void Print(const tmpl::Node& action, const tmpl::Value& value, std::string& out) const override {
    const std::string text = tmpl::Print(value);
    const bool number = value.kind() == tmpl::Value::Kind::kInt || value.kind() == tmpl::Value::Kind::kFloat;
    const TypstContext context =
        action.action_index < contexts_.size() ? contexts_[action.action_index] : TypstContext::kMarkup;
    switch (context) {
      case TypstContext::kMarkup:
        // Numbers skip the escaping, which would otherwise put a backslash before a leading minus
        // sign.
        out += number ? text : TypstMarkupEscape(text);
        return;
      case TypstContext::kString:
        // No quotes are added here, since the action already stands inside a string literal of the
        // template.
        out += TypstStringEscape(text);
        return;
      case TypstContext::kCode:
        // A value in code runs as code unless it is a plain token: anything else is written
        // as a string literal.
        if (number || PlainCodeToken(text)) {
          // "12pt" is written bare, while "a b" fails the token test and becomes "a b" in quotes.
          out += text;
        } else {
          out += '"';
          out += TypstStringEscape(text);
          out += '"';
        }
        return;
    }
  }

 private:
  std::vector<TypstContext> contexts_;
};

// Gathers the printing actions in document order, both branches of each block included. The
// pointers belong to the template's tree and last only as long as it does.
void CollectActions(const tmpl::NodeList& nodes, std::vector<const tmpl::Node*>& out) {
  for (const auto& node : nodes) {
    switch (node->type) {
      case tmpl::NodeType::kAction:
        out.push_back(node.get());
        break;
      case tmpl::NodeType::kIf:
      case tmpl::NodeType::kRange:
      case tmpl::NodeType::kWith:
        CollectActions(node->body, out);
        CollectActions(node->else_list, out);
        break;
      case tmpl::NodeType::kText:
      case tmpl::NodeType::kComment:
        break;
    }
  }
}

}  // namespace

// Walks the text byte by byte and tracks whether only blanks have been seen since the last break,
// because some characters are markup only there. Bytes of multi-byte characters other than line
// breaks pass unchanged, as the escaped characters are all ASCII.
std::string TypstMarkupEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  bool line_start = true;
  size_t i = 0;
  while (i < text.size()) {
    if (size_t n = LineBreakAt(text, i); n > 0) {
      out += text.substr(i, n);
      i += n;
      line_start = true;
      continue;
    }
    const char c = text[i];
    // Leading blanks keep line_start set, so the dash in "  - x" is still escaped.
    if (line_start && (c == ' ' || c == '\t')) {
      out += c;
      ++i;
      continue;
    }
    if (line_start) {
      line_start = false;
      // Block markup opens at a line's first non-blank: "=", "-", "+", "/" and "12.".
      if (c == '=' || c == '-' || c == '+') {
        out += '\\';
        out += c;
        ++i;
        continue;
      }
      // The whole digit run is copied first, since only a dot right after it makes a numbered
      // item: "12. May" becomes "12\. May", while "12 May" stays as it is.
      if (c >= '0' && c <= '9') {
        size_t j = i;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
        out += text.substr(i, j - i);
        i = j;
        if (i < text.size() && text[i] == '.') {
          out += "\\.";
          ++i;
        }
        continue;
      }
    }
    if (kMarkupChars.find(c) != std::string_view::npos) out += '\\';
    out += c;
    ++i;
  }
  return out;
}

std::string TypstStringEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Lowercases ASCII letters and replaces what is not a letter, digit, dash, dot or underscore: "Zoë
// 1.PNG" becomes "zo--1.png".
std::string SanitizeAsset(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    // One replacement per character, however many bytes it takes.
    size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    // A sequence cut off at the end of the name claims more bytes than remain, so the length is
    // capped to keep i within the name.
    len = std::min(len, name.size() - i);
    if (len == 1) {
      char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
      const bool keep = (lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') || lower == '-' ||
                        lower == '.' || lower == '_';
      out += keep ? lower : '-';
    } else {
      out += '-';
    }
    i += len;
  }
  return out.empty() ? "img" : out;
}

std::string ImageExt(std::string_view url) {
  // Query and fragment are cut first, so "a.JPG?w=2" gives ".jpg". An address with no known ending
  // is treated as ".png".
  std::string lower(url.substr(0, url.find_first_of("?#")));
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  for (std::string_view ext : {".png", ".svg", ".jpeg", ".jpg", ".gif", ".webp"}) {
    if (lower.ends_with(ext)) return std::string(ext);
  }
  return ".png";
}

// A missing ID becomes "img" through SanitizeAsset, so the key of a spec named "Invoice" is then
// "img-invoice".
std::string TypstDocKey(const DocSpec& spec, const Instance& instance) {
  auto it = instance.find("ID");
  std::string id = it == instance.end() ? "" : FormatValue(it->second);
  return SanitizeAsset(id) + "-" + SanitizeAsset(spec.name);
}

// Replaces pictures by the path they will be staged under and records each in assets. The prefix
// must differ between values, because a repeated path overwrites the earlier entry.
tmpl::Value PrepareTypstValue(const tmpl::Value& value, const std::string& stage_prefix,
                              std::map<std::string, ImageURL>& assets) {
  switch (value.kind()) {
    case tmpl::Value::Kind::kAbsent:
      return tmpl::Value("");
    case tmpl::Value::Kind::kObject:
      if (const ImageURL* image = AsImage(value)) {
        if (image->URL.empty()) return tmpl::Value("");
        std::string path = stage_prefix + ImageExt(image->URL);
        assets[path] = *image;
        return tmpl::Value(path);
      }
      return value;
    case tmpl::Value::Kind::kList: {
      tmpl::Value::List items;
      for (size_t i = 0; i < value.list().size(); ++i) {
        // The position is added to the prefix so that pictures of one list get separate paths:
        // prefix "p" gives "p-0.png" and "p-1.png", and a nested list gives "p-0-1.png".
        items.push_back(PrepareTypstValue(value.list()[i], stage_prefix + "-" + std::to_string(i), assets));
      }
      return tmpl::Value(std::move(items));
    }
    case tmpl::Value::Kind::kMap:
    case tmpl::Value::Kind::kBool:
    case tmpl::Value::Kind::kInt:
    case tmpl::Value::Kind::kFloat:
    case tmpl::Value::Kind::kString:
      return value;
  }
  return value;
}

Status ExecuteTypst(const tmpl::Template& t, const tmpl::Value& data, std::string& out) {
  std::vector<const tmpl::Node*> actions;
  CollectActions(t.Root(), actions);
  std::vector<ActionSpan> spans = ScanTypstActionSpans(t.text());
  // Actions outside every span keep the markup context. The vector is indexed by action_index, so
  // it needs a slot for each action of the template.
  std::vector<TypstContext> contexts(t.ActionCount(), TypstContext::kMarkup);
  // The search relies on the spans being ordered by their opening. With openings 10 and 50, an
  // action at 55 lands on the second span and one at 5 on none.
  for (const tmpl::Node* action : actions) {
    // The span with the greatest opening not beyond the action's first token.
    auto it = std::upper_bound(spans.begin(), spans.end(), action->pos,
                               [](size_t pos, const ActionSpan& s) { return pos < s.open; });
    if (it == spans.begin()) continue;
    --it;
    // The nearest span may already have closed before the action, so its end is checked too; the
    // end itself is outside.
    if (action->pos < it->close) contexts[action->action_index] = static_cast<TypstContext>(it->state);
  }
  TypstPrinter printer(std::move(contexts));
  tmpl::ExecOptions options;
  // The options hold only a pointer, so the printer has to live until Execute returns.
  options.printer = &printer;
  options.max_output = kMaxDocumentBytes;
  return t.Execute(data, out, options);
}

}  // namespace ot::docgen
