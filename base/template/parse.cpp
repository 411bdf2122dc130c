// The lexer and parser: template text to the node tree, checking functions, variables and
// nesting as it goes.
#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/printfmt/printfmt.h"
#include "base/template/internal.h"
#include "base/text/utf8.h"

namespace ot::tmpl {
namespace {

// Both delimiters are two bytes long, and the scanning code below counts on it: it steps over them
// with + 2, looks for a trim marker at next + 2, and spells the right-hand marker out as "-}}". A
// delimiter of another length would need those places changed too.
constexpr std::string_view kLeft = "{{";
constexpr std::string_view kRight = "}}";

// The function table: name and id, written once.
struct FuncEntry {
  std::string_view name;
  Func func;
};
// ParseOperand searches this table in order and copies the id into the operand, so the executor
// can work from ids rather than names. An identifier not listed here ends in a parse error when it
// is used as an operand.
constexpr FuncEntry kFuncs[] = {
    {"index", Func::kIndex}, {"len", Func::kLen},     {"eq", Func::kEq},         {"ne", Func::kNe},   {"lt", Func::kLt},
    {"le", Func::kLe},       {"gt", Func::kGt},       {"ge", Func::kGe},         {"and", Func::kAnd}, {"or", Func::kOr},
    {"not", Func::kNot},     {"print", Func::kPrint}, {"printf", Func::kPrintf},
};

// Actions of the full syntax that this engine does not offer.
constexpr std::string_view kRefusedKeywords[] = {"define", "template", "block", "break", "continue", "nil"};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Bytes from 0x80 up count as name characters, which keeps a UTF-8 name in one token without
// decoding it. The cast matters where char is signed, since such bytes would compare as negative
// numbers.
bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A token covers the bytes from pos up to but not including end. The lexer drops blanks, so
// comparing one token's end with the next one's pos is how the parser tells "$x.A", a field chain,
// from "$x .A", two operands.
struct Token {
  enum class Kind { kIdent, kField, kVariable, kDot, kLiteral, kLParen, kRParen, kPipe, kDeclare, kAssign, kComma };
  Kind kind;
  size_t pos;
  size_t end;
  std::string text;  // kIdent, kField (without "."), kVariable (with "$")
  Value literal;     // kLiteral
};

// Go's strconv.Unquote for a double-quoted literal (quotes included).
bool UnquoteGo(std::string_view lit, std::string& out) {
  // The literal must still have both quotes, so the scan runs from 1 to size - 1. Decoded bytes
  // are appended to out as they are found, which means out may hold a partial result when false is
  // returned.
  size_t i = 1;
  const size_t n = lit.size() - 1;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  auto utf8 = [&out](uint32_t r) { text::AppendRune(static_cast<char32_t>(r), out); };
  while (i < n) {
    char c = lit[i];
    if (c == '\n') return false;
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    // A backslash as the last byte before the closing quote has nothing to escape. Checking here
    // keeps the read of the next byte inside the literal.
    if (i + 1 >= n) return false;
    char e = lit[i + 1];
    i += 2;
    switch (e) {
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      case '\\':
        out += '\\';
        break;
      case '"':
        out += '"';
        break;
      case 'x':
      case 'u':
      case 'U': {
        // The digit count is fixed by the letter and must be met exactly. Eight hex digits fill 32
        // bits, so v can't overflow while it is being built up.
        const size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        if (i + digits > n) return false;
        uint32_t v = 0;
        for (size_t k = 0; k < digits; ++k) {
          int h = hex(lit[i + k]);
          if (h < 0) return false;
          v = v * 16 + static_cast<uint32_t>(h);
        }
        i += digits;
        if (e == 'x') {
          out += static_cast<char>(v);
        } else {
          // Values past the last Unicode code point and the surrogates D800 to DFFF are not
          // characters that UTF-8 can encode, so they are refused before encoding.
          if (v > 0x10FFFF || (v >= 0xD800 && v < 0xE000)) return false;
          utf8(v);
        }
        break;
      }
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7': {
        // An octal escape has exactly three digits, the first already in e. For "\101", v goes 1,
        // 8, 65 and appends "A"; "\400" comes to 256, which does not fit a byte and is refused
        // below.
        if (i + 2 > n) return false;
        uint32_t v = static_cast<uint32_t>(e - '0');
        for (size_t k = 0; k < 2; ++k) {
          char d = lit[i + k];
          if (d < '0' || d > '7') return false;
          v = v * 8 + static_cast<uint32_t>(d - '0');
        }
        if (v > 255) return false;
        i += 2;
        out += static_cast<char>(v);
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

class Parser {
 public:
  // text_ is a view into state.text, so that string must not be changed or moved while the parser
  // runs.
  explicit Parser(Template::State& state) : state_(state), text_(state.text) {}

  Status Run() {
    if (text_.size() > kMaxTemplateBytes) {
      return printfmt::Errorf("template: %s: the template is %d bytes, more than the limit of %d", state_.name,
                           text_.size(), kMaxTemplateBytes);
    }
    Stop stop;
    // Nodes go straight into state_.root, so a failed parse can leave some of them there. The
    // action count is stored only on success; a caller should not use the tree after an error.
    OT_RETURN_IF_ERROR(ParseList(0, state_.root, stop));
    // An "end" or "else" stops whichever list is being read. Inside a control action ParseControl
    // consumes that stop; here no action is open, so it has no partner and is an error.
    if (stop.kind != Stop::Kind::kEOF) {
      return Err(stop.pos, stop.kind == Stop::Kind::kEnd ? "unexpected {{end}}" : "unexpected {{else}}");
    }
    state_.action_count = action_count_;
    return {};
  }

 private:
  // Why a list ended.
  struct Stop {
    enum class Kind { kEOF, kEnd, kElse } kind = Kind::kEOF;
    size_t pos = 0;
    std::vector<Token> rest;  // kElse: the tokens after "else" ("if x", "with x")
  };

  Error Err(size_t pos, std::string_view message) const { return PositionError(state_.name, text_, pos, message); }

  // Reads text up to the next action, applying the trim markers on both sides.
  void ReadText(NodeList& out) {
    size_t start = cursor_;
    size_t next = text_.find(kLeft, cursor_);
    size_t end = next == std::string_view::npos ? text_.size() : next;
    std::string_view segment = text_.substr(start, end - start);
    // The previous action ended in " -}}", so leading blanks of this segment go. start moves along
    // with them to keep the node's pos on the first byte kept, and the flag is cleared so that it
    // affects one segment.
    if (trim_next_) {
      size_t skip = 0;
      while (skip < segment.size() && IsSpace(segment[skip])) ++skip;
      segment.remove_prefix(skip);
      start += skip;
      trim_next_ = false;
    }
    // The left marker is "{{-" followed by a blank. The blank is required because "{{-3}}" prints
    // the number -3 and must leave the text before it alone. In "a {{- 1 -}} b" the text nodes
    // become "a" and "b".
    if (next != std::string_view::npos && next + 3 < text_.size() && text_[next + 2] == '-' &&
        IsSpace(text_[next + 3])) {
      while (!segment.empty() && IsSpace(segment.back())) segment.remove_suffix(1);
    }
    // A segment that was empty or trimmed away leaves no node, so two adjacent actions have no
    // text node between them.
    if (!segment.empty()) {
      auto node = std::make_unique<Node>();
      node->type = NodeType::kText;
      node->pos = start;
      node->text = std::string(segment);
      out.push_back(std::move(node));
    }
    cursor_ = end;
  }

  // At "{{": skips the delimiter and a trim marker; returns the offset after them.
  size_t OpenAction() {
    size_t i = cursor_ + 2;
    // Same test as in ReadText, which has already trimmed the text. Here the dash and its blank
    // are skipped so that the dash isn't lexed as part of the action.
    if (i + 1 < text_.size() && text_[i] == '-' && IsSpace(text_[i + 1])) {
      i += 2;
    }
    return i;
  }

  // Lexes one action from `i` (after the left delimiter) to its right delimiter.
  Status LexAction(size_t i, std::vector<Token>& tokens) {
    // cursor_ stays on the "{{" until the closing delimiter is found, so an action that never
    // closes is reported where it starts rather than at the end of the text.
    const size_t open = cursor_;
    while (true) {
      while (i < text_.size() && IsSpace(text_[i])) {
        // The right marker needs a blank before its dash, so it is looked for at each blank before
        // that blank is skipped. cursor_ then passes four bytes, the blank and "-}}", and the flag
        // tells the next ReadText to trim.
        if (text_.substr(i + 1, 3) == "-}}") {
          cursor_ = i + 4;
          trim_next_ = true;
          return {};
        }
        ++i;
      }
      if (i >= text_.size()) return Err(open, "unclosed action");
      if (text_.substr(i, 2) == kRight) {
        cursor_ = i + 2;
        return {};
      }
      if (tokens.size() > 10'000) return Err(i, "too many tokens in one action");
      const char c = text_[i];
      Token t{Token::Kind::kIdent, i, i, {}, {}};
      if (c == '"') {
        // A backslash takes the following byte with it, so an escaped quote doesn't end the
        // string. That step of two can carry j past the end of the text, hence the bounds check
        // before text_[j] is read again. Backquoted strings, below, have no escapes and may span
        // lines.
        size_t j = i + 1;
        while (j < text_.size() && text_[j] != '"' && text_[j] != '\n') j += text_[j] == '\\' ? 2 : 1;
        if (j >= text_.size() || text_[j] != '"') return Err(i, "unterminated quoted string");
        std::string value;
        if (!UnquoteGo(text_.substr(i, j + 1 - i), value)) return Err(i, "invalid escape in quoted string");
        t.kind = Token::Kind::kLiteral;
        t.literal = Value(std::move(value));
        t.end = j + 1;
      } else if (c == '`') {
        size_t j = text_.find('`', i + 1);
        if (j == std::string_view::npos) return Err(i, "unterminated raw quoted string");
        t.kind = Token::Kind::kLiteral;
        t.literal = Value(text_.substr(i + 1, j - i - 1));
        t.end = j + 1;
      } else if (IsDigit(c) || ((c == '+' || c == '-' || c == '.') && i + 1 < text_.size() && IsDigit(text_[i + 1])) ||
                 ((c == '+' || c == '-') && i + 2 < text_.size() && text_[i + 1] == '.' && IsDigit(text_[i + 2]))) {
        // This case has to come before the "." case, so that ".5" is read as a number and not as a
        // field named 5. A sign is taken here only when a digit, or a dot and a digit, follows it.
        OT_RETURN_IF_ERROR(LexNumber(i, t));
      } else if (c == '.') {
        size_t j = i + 1;
        while (j < text_.size() && IsAlnum(text_[j])) ++j;
        // A dot with no name after it is dot itself. In ".A.B" the name stops at the second dot,
        // giving two field tokens that ReadChain joins again.
        if (j == i + 1) {
          t.kind = Token::Kind::kDot;
        } else {
          t.kind = Token::Kind::kField;
          t.text = std::string(text_.substr(i + 1, j - i - 1));
        }
        t.end = j;
      } else if (c == '$') {
        size_t j = i + 1;
        while (j < text_.size() && IsAlnum(text_[j])) ++j;
        t.kind = Token::Kind::kVariable;
        t.text = std::string(text_.substr(i, j - i));
        t.end = j;
      } else if (IsAlnum(c)) {
        size_t j = i;
        while (j < text_.size() && IsAlnum(text_[j])) ++j;
        t.text = std::string(text_.substr(i, j - i));
        t.end = j;
        // The truth values become literals here, so the parser never sees them as identifiers and
        // doesn't look them up as functions.
        if (t.text == "true" || t.text == "false") {
          t.kind = Token::Kind::kLiteral;
          t.literal = Value(t.text == "true");
        }
      } else if (c == '(') {
        t.kind = Token::Kind::kLParen;
        t.end = i + 1;
      } else if (c == ')') {
        t.kind = Token::Kind::kRParen;
        t.end = i + 1;
      } else if (c == '|') {
        t.kind = Token::Kind::kPipe;
        t.end = i + 1;
      } else if (c == ',') {
        t.kind = Token::Kind::kComma;
        t.end = i + 1;
      } else if (c == ':' && i + 1 < text_.size() && text_[i + 1] == '=') {
        t.kind = Token::Kind::kDeclare;
        t.end = i + 2;
      } else if (c == '=') {
        t.kind = Token::Kind::kAssign;
        t.end = i + 1;
      } else {
        return Err(i, printfmt::Sprintf("unexpected %q in action", std::string(1, c)));
      }
      i = t.end;
      tokens.push_back(std::move(t));
    }
  }

  // Takes the longest run that could belong to a number, letters included, and then checks it as a
  // whole. "12ab" is therefore one bad number rather than 12 followed by a name. A sign inside the
  // run is accepted just after e or E, as in "1e-5".
  Status LexNumber(size_t i, Token& t) {
    size_t j = i;
    if (text_[j] == '+' || text_[j] == '-') ++j;
    while (j < text_.size() &&
           (IsAlnum(text_[j]) || text_[j] == '.' ||
            ((text_[j] == '+' || text_[j] == '-') && (text_[j - 1] == 'e' || text_[j - 1] == 'E')))) {
      ++j;
    }
    std::string lit(text_.substr(i, j - i));
    t.end = j;
    t.kind = Token::Kind::kLiteral;
    std::string body = lit;
    bool negative = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
      negative = body[0] == '-';
      body.erase(0, 1);
    }
    if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
      uint64_t v = 0;
      auto [p, ec] = std::from_chars(body.data() + 2, body.data() + body.size(), v, 16);
      // from_chars reads the digits without the sign, so the magnitude must fit int64_t before it
      // is negated. "-0x10" gives 16 and then -16. The check on p refuses a literal with leftover
      // characters, such as "0x1G".
      if (ec != std::errc() || p != body.data() + body.size() || v > uint64_t{INT64_MAX}) {
        return Err(i, printfmt::Sprintf("bad number syntax: %q", lit));
      }
      t.literal = Value(negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v));
      return {};
    }
    if (body.find_first_of(".eE") == std::string::npos) {
      int64_t v = 0;
      // from_chars accepts a leading minus but not a plus, so a plus is stepped over. The minus
      // stays in the parsed text, which lets the lowest int64_t value through; its magnitude alone
      // would overflow.
      auto [p, ec] = std::from_chars(lit.data() + (lit[0] == '+' ? 1 : 0), lit.data() + lit.size(), v);
      if (ec != std::errc() || p != lit.data() + lit.size())
        return Err(i, printfmt::Sprintf("bad number syntax: %q", lit));
      t.literal = Value(v);
      return {};
    }
    // A dot or an exponent makes the value a double, even when it is whole: "1e3" is 1000.0. This
    // loop limits the characters to decimal notation, and the endp test then refuses a bad
    // arrangement such as "1.2.3", where strtod stops after "1.2".
    for (char ch : body) {
      if (!IsDigit(ch) && ch != '.' && ch != 'e' && ch != 'E' && ch != '+' && ch != '-') {
        return Err(i, printfmt::Sprintf("bad number syntax: %q", lit));
      }
    }
    char* endp = nullptr;
    double v = std::strtod(lit.c_str(), &endp);
    if (endp != lit.c_str() + lit.size()) return Err(i, printfmt::Sprintf("bad number syntax: %q", lit));
    t.literal = Value(v);
    return {};
  }

  // A comment action at cursor_ whose "/*" starts at `i`.
  Status ReadComment(size_t i, NodeList& out) {
    size_t close = text_.find("*/", i + 2);
    if (close == std::string_view::npos) return Err(cursor_, "unclosed comment");
    auto node = std::make_unique<Node>();
    node->type = NodeType::kComment;
    node->pos = i;
    node->text = std::string(text_.substr(i, close + 2 - i));
    size_t after = close + 2;
    // The comment must be followed directly by "}}", or by one space and "-}}". Anything else,
    // even an extra blank, is an error.
    if (text_.substr(after, 4) == " -}}") {
      trim_next_ = true;
      cursor_ = after + 4;
    } else if (text_.substr(after, 2) == kRight) {
      cursor_ = after + 2;
    } else {
      return Err(cursor_, "comment ends before closing delimiter");
    }
    out.push_back(std::move(node));
    return {};
  }

  // Reads nodes into out until the text ends or an "end" or "else" turns up, and reports which
  // through stop, leaving the caller to decide whether that was allowed. It recurses through
  // ParseControl for nested actions; the depth limit bounds that recursion and so the stack.
  Status ParseList(int depth, NodeList& out, Stop& stop) {
    if (depth > kMaxDepth) return Err(cursor_, printfmt::Sprintf("actions nested deeper than %d levels", kMaxDepth));
    while (true) {
      ReadText(out);
      if (cursor_ >= text_.size()) {
        stop = Stop{};
        return {};
      }
      size_t inner = OpenAction();
      if (text_.substr(inner, 2) == "/*") {
        OT_RETURN_IF_ERROR(ReadComment(inner, out));
        continue;
      }
      std::vector<Token> tokens;
      OT_RETURN_IF_ERROR(LexAction(inner, tokens));
      if (tokens.empty()) return Err(inner, "missing value for command");
      const Token& first = tokens[0];
      if (first.kind == Token::Kind::kIdent) {
        if (first.text == "end") {
          if (tokens.size() > 1) return Err(tokens[1].pos, "unexpected tokens after end");
          stop = Stop{Stop::Kind::kEnd, first.pos, {}};
          return {};
        }
        if (first.text == "else") {
          stop = Stop{Stop::Kind::kElse, first.pos, std::vector<Token>(tokens.begin() + 1, tokens.end())};
          return {};
        }
        if (first.text == "if" || first.text == "range" || first.text == "with") {
          std::vector<Token> rest(tokens.begin() + 1, tokens.end());
          OT_RETURN_IF_ERROR(ParseControl(first.text, first.pos, rest, depth, out));
          continue;
        }
        for (std::string_view refused : kRefusedKeywords) {
          if (first.text == refused) return Err(first.pos, printfmt::Sprintf("%q is not supported", refused));
        }
      }
      auto node = std::make_unique<Node>();
      node->type = NodeType::kAction;
      node->pos = first.pos;
      // Numbers are handed out as actions are met, bodies included, so they rise in text order.
      // Control actions and comments take none. ActionEscape entries are looked up by this number,
      // so it must stay dense and match action_count.
      node->action_index = action_count_++;
      OT_RETURN_IF_ERROR(ParsePipeline(tokens, first.pos, false, depth, node->pipe));
      out.push_back(std::move(node));
    }
  }

  // An if, range or with whose pipeline tokens are `rest`; reads its body, else branch and end.
  Status ParseControl(const std::string& keyword, size_t pos, const std::vector<Token>& rest, int depth,
                      NodeList& out) {
    auto node = std::make_unique<Node>();
    node->type = keyword == "if" ? NodeType::kIf : keyword == "range" ? NodeType::kRange : NodeType::kWith;
    node->pos = pos;
    if (rest.empty()) return Err(pos, printfmt::Sprintf("missing value for %s", keyword));
    // Variables declared from here on, in the pipeline, the body or the else branch, are dropped
    // by the resize to this size once the action's "end" has been read.
    const size_t scope = vars_.size();
    OT_RETURN_IF_ERROR(ParsePipeline(rest, rest[0].pos, node->type == NodeType::kRange, depth, node->pipe));
    Stop stop;
    OT_RETURN_IF_ERROR(ParseList(depth + 1, node->body, stop));
    if (stop.kind == Stop::Kind::kEOF) return Err(pos, printfmt::Sprintf("unexpected EOF in {{%s}}", keyword));
    // Variables declared by the pipeline stay visible in the else branch, as they do in Go.
    if (stop.kind == Stop::Kind::kElse) {
      node->has_else = true;
      if (!stop.rest.empty()) {
        const Token& head = stop.rest[0];
        // "else if" may follow the body of an if, range or with, while "else with" is accepted
        // only under a with. Other tokens after "else" are an error.
        const bool chained = head.kind == Token::Kind::kIdent &&
                             (head.text == "if" || (head.text == "with" && node->type == NodeType::kWith));
        if (!chained) return Err(head.pos, "unexpected tokens after else");
        // The recursive call reads the closing "end", so this level must not look for another.
        // Each link also goes one level deeper: with an if at depth 0, its body is read at depth
        // 1, the first "else if" body at 2 and the next at 3, so a long chain can reach kMaxDepth.
        std::vector<Token> chain_rest(stop.rest.begin() + 1, stop.rest.end());
        // "else if" is an if inside the else branch that shares the final end.
        OT_RETURN_IF_ERROR(ParseControl(head.text, head.pos, chain_rest, depth + 1, node->else_list));
      } else {
        Stop else_stop;
        OT_RETURN_IF_ERROR(ParseList(depth + 1, node->else_list, else_stop));
        if (else_stop.kind == Stop::Kind::kEOF) return Err(pos, printfmt::Sprintf("unexpected EOF in {{%s}}", keyword));
        if (else_stop.kind == Stop::Kind::kElse) return Err(else_stop.pos, "unexpected {{else}} after {{else}}");
      }
    }
    vars_.resize(scope);
    out.push_back(std::move(node));
    return {};
  }

  // A linear search is enough since only the presence of a name matters here, and a name declared
  // twice simply appears twice. "$" is accepted without ever being in the list.
  bool Declared(std::string_view name) const {
    for (const std::string& v : vars_) {
      if (v == name) return true;
    }
    return name == "$";
  }

  Status ParsePipeline(const std::vector<Token>& tokens, size_t pos, bool range, int depth, Pipeline& pipe) {
    pipe.pos = pos;
    size_t i = 0;
    // Declarations: "$x :=", "$x =", and for range "$i, $v :=".
    if (tokens.size() >= 2 && tokens[0].kind == Token::Kind::kVariable) {
      size_t j = 1;
      std::vector<std::string> names{tokens[0].text};
      // Two variables are recognised for range alone. Elsewhere "$x, $y := 1" is not seen as a
      // declaration, and its comma is refused later by ParseOperand.
      if (range && tokens.size() >= 4 && tokens[1].kind == Token::Kind::kComma &&
          tokens[2].kind == Token::Kind::kVariable) {
        names.push_back(tokens[2].text);
        j = 3;
      }
      // Without ":=" or "=" after it, a leading variable is an ordinary operand: i stays 0 and
      // ParseCommands reads it again from the start.
      if (j < tokens.size() && (tokens[j].kind == Token::Kind::kDeclare || tokens[j].kind == Token::Kind::kAssign)) {
        pipe.is_assign = tokens[j].kind == Token::Kind::kAssign;
        if (pipe.is_assign && names.size() > 1) return Err(tokens[j].pos, "range can only assign one variable with =");
        for (const std::string& name : names) {
          if (name == "$") return Err(tokens[0].pos, "cannot declare or assign $");
          if (pipe.is_assign && !Declared(name))
            return Err(tokens[0].pos, printfmt::Sprintf("undefined variable %q", name));
        }
        pipe.decls = names;
        i = j + 1;
      } else if (j == 3) {
        return Err(tokens[1].pos, "expected := after range variables");
      }
    }
    size_t end = tokens.size();
    OT_RETURN_IF_ERROR(ParseCommands(tokens, i, end, depth, pipe));
    // New names are added after the commands are parsed, so in "$x := $x" the right-hand side
    // refers to an earlier $x, or is an error if there is none. An assignment adds nothing because
    // its variable was checked to exist.
    if (!pipe.is_assign) {
      for (const std::string& name : pipe.decls) vars_.push_back(name);
    }
    return {};
  }

  // Commands from tokens[i] up to `end` (exclusive), split at "|" outside parentheses.
  Status ParseCommands(const std::vector<Token>& tokens, size_t i, size_t end, int depth, Pipeline& pipe) {
    // With "()" the position reported is that of the right paren, which is still in tokens. With
    // "$x :=" there is no token left, so the pipeline's own position is used.
    if (i >= end) return Err(i < tokens.size() ? tokens[i].pos : pipe.pos, "missing value for command");
    while (i < end) {
      Command cmd;
      cmd.pos = tokens[i].pos;
      // ParseOperand moves i past a whole parenthesised group, so a "|" seen here belongs to this
      // pipeline and not to a nested one.
      while (i < end && tokens[i].kind != Token::Kind::kPipe) {
        Operand op;
        OT_RETURN_IF_ERROR(ParseOperand(tokens, i, end, depth, op));
        cmd.args.push_back(std::move(op));
      }
      if (cmd.args.empty()) return Err(i < end ? tokens[i].pos : pipe.pos, "missing command in pipeline");
      // Only a function can take arguments, whether written after it or piped in. ".X .Y" and ".X
      // | .Y" are refused, while ".X | len" passes because the piped value goes to a function.
      if (cmd.args[0].kind != Operand::Kind::kFunc && (cmd.args.size() > 1 || !pipe.cmds.empty())) {
        return Err(cmd.args.size() > 1 ? cmd.args[1].pos : cmd.pos, "can't give argument to non-function");
      }
      pipe.cmds.push_back(std::move(cmd));
      if (i < end) {
        ++i;  // the "|"
        if (i >= end) return Err(tokens[i - 1].pos, "missing command after |");
      }
    }
    return {};
  }

  // Appends the field tokens that follow tokens[i-1] without a blank between.
  void ReadChain(const std::vector<Token>& tokens, size_t& i, size_t end, std::vector<std::string>& fields) {
    // Callers advance i past the operand's first token before calling, which is what makes
    // tokens[i - 1] valid.
    while (i < end && tokens[i].kind == Token::Kind::kField && tokens[i].pos == tokens[i - 1].end) {
      fields.push_back(tokens[i].text);
      ++i;
    }
  }

  // Reads one operand at tokens[i] and, on success, leaves i on the first token after it. i
  // advances by at least one each time, which is what lets the loop in ParseCommands finish.
  Status ParseOperand(const std::vector<Token>& tokens, size_t& i, size_t end, int depth, Operand& op) {
    const Token& t = tokens[i];
    op.pos = t.pos;
    switch (t.kind) {
      case Token::Kind::kDot:
        op.kind = Operand::Kind::kDot;
        ++i;
        // Fields can't be chained onto dot or a literal, so an adjacent field such as "..A" is an
        // error. With a blank between, ". .A" is two operands.
        if (i < end && tokens[i].kind == Token::Kind::kField && tokens[i].pos == t.end) {
          return Err(tokens[i].pos, "unexpected . after term");
        }
        return {};
      case Token::Kind::kField:
        op.kind = Operand::Kind::kField;
        op.fields.push_back(t.text);
        ++i;
        ReadChain(tokens, i, end, op.fields);
        return {};
      case Token::Kind::kVariable:
        if (!Declared(t.text)) return Err(t.pos, printfmt::Sprintf("undefined variable %q", t.text));
        op.kind = Operand::Kind::kVariable;
        op.variable = t.text;
        ++i;
        ReadChain(tokens, i, end, op.fields);
        return {};
      case Token::Kind::kLiteral:
        op.kind = Operand::Kind::kLiteral;
        op.literal = t.literal;
        ++i;
        if (i < end && tokens[i].kind == Token::Kind::kField && tokens[i].pos == t.end) {
          return Err(tokens[i].pos, "unexpected . after term");
        }
        return {};
      case Token::Kind::kIdent: {
        for (const FuncEntry& f : kFuncs) {
          if (t.text == f.name) {
            op.kind = Operand::Kind::kFunc;
            op.func = f.func;
            ++i;
            return {};
          }
        }
        for (std::string_view keyword : {"if", "else", "end", "range", "with"}) {
          if (t.text == keyword) return Err(t.pos, printfmt::Sprintf("unexpected %q in operand", keyword));
        }
        for (std::string_view refused : kRefusedKeywords) {
          if (t.text == refused) return Err(t.pos, printfmt::Sprintf("%q is not supported", refused));
        }
        return Err(t.pos, printfmt::Sprintf("function %q not defined", t.text));
      }
      case Token::Kind::kLParen: {
        // Parentheses share the depth count with control actions, so groups inside nested ifs draw
        // on the same limit and the combined recursion stays bounded.
        if (depth + 1 > kMaxDepth) return Err(t.pos, printfmt::Sprintf("actions nested deeper than %d levels", kMaxDepth));
        // Find the matching ")".
        size_t level = 0;
        // j starts on the opening paren itself, which raises level to 1 before a right paren can
        // lower it. For "(a (b) c)" level goes 1, 2, 1, 0 and the loop stops on the last paren.
        // Parens inside quoted strings are part of literal tokens and don't count.
        size_t j = i;
        for (; j < end; ++j) {
          if (tokens[j].kind == Token::Kind::kLParen) ++level;
          if (tokens[j].kind == Token::Kind::kRParen && --level == 0) break;
        }
        if (j >= end) return Err(t.pos, "unclosed left paren");
        auto sub = std::make_shared<Pipeline>();
        sub->pos = t.pos;
        OT_RETURN_IF_ERROR(ParseCommands(tokens, i + 1, j, depth + 1, *sub));
        op.kind = Operand::Kind::kPipe;
        op.pipe = std::move(sub);
        // The nested commands ended before j, so parsing resumes after the right paren. Fields
        // touching it, as in "(index . 0).Name", are then kept on this operand.
        i = j + 1;
        ReadChain(tokens, i, end, op.fields);
        return {};
      }
      case Token::Kind::kRParen:
        return Err(t.pos, "unexpected right paren");
      case Token::Kind::kPipe:
        return Err(t.pos, "unexpected |");
      case Token::Kind::kDeclare:
      case Token::Kind::kAssign:
        return Err(t.pos, "unexpected declaration or assignment");
      case Token::Kind::kComma:
        return Err(t.pos, "unexpected comma");
    }
    return Err(t.pos, "unexpected token");
  }

  Template::State& state_;
  std::string_view text_;
  size_t cursor_ = 0;
  bool trim_next_ = false;
  size_t action_count_ = 0;
  // One flat list serves as the scope stack: declarations are pushed at the back, and ParseControl
  // cuts the list to its former size when an action ends.
  std::vector<std::string> vars_;  // declared variables in scope, innermost last
};

}  // namespace

Error PositionError(std::string_view name, std::string_view text, size_t pos, std::string_view message) {
  size_t line = 1;
  size_t line_start = 0;
  // Errors at the end of the text pass an offset at or past the last byte, so pos is clamped
  // before the scan. Lines and columns count from 1, and columns are in bytes: for "ab\ncd" and
  // pos 4, line_start is 3 and the result is 2:2.
  pos = std::min(pos, text.size());
  for (size_t i = 0; i < pos; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return Error::New(printfmt::Sprintf("template: %s:%d:%d: %s", name, line, pos - line_start + 1, message));
}

// Nodes are appended to state.root, so the state should arrive with an empty tree. Parsing leaves
// escapes untouched; EscapeHTML is the separate step that decides them.
Status ParseInto(Template::State& state) { return Parser(state).Run(); }

}  // namespace ot::tmpl
