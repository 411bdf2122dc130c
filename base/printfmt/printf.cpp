// Sprintf and Errorf: Go's fmt.doPrintf for the supported verbs.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "base/printfmt/printfmt.h"
#include "base/printfmt/internal.h"

namespace ot::printfmt {

// An error without a typed payload is what Go's errors.New returns.
Arg::Arg(Error e) : value_(e), type_name_(e.type_name().empty() ? "*errors.errorString" : e.type_name()) {}

Arg Arg::Named(Value value, std::string type_name) {
  Arg arg;
  arg.value_ = std::move(value);
  arg.type_name_ = std::move(type_name);
  return arg;
}

namespace {

constexpr char kLowerDigits[] = "0123456789abcdef";
// Go refuses widths and precisions beyond this as almost certainly mistakes.
constexpr int kMaxNumber = 1'000'000;

// The flags, width and precision of one verb; reset before each verb.
struct Spec {
  bool minus = false;
  bool plus = false;
  bool space = false;
  bool zero = false;
  bool width_present = false;
  bool prec_present = false;
  int width = 0;
  int prec = 0;
};

class Printer {
 public:
  explicit Printer(bool wrap_errors) : wrap_errors_(wrap_errors) {}

  void Print(std::string_view format, std::span<const Arg> args);
  std::string& text() { return out_; }
  // The first Error argument consumed by a %w verb, when wrapping errors.
  const Error* wrapped() const { return wrapped_; }

 private:
  void PrintArg(const Arg& arg, char32_t verb, int depth);
  void BadVerb(const Arg& arg, char32_t verb);
  void FormatInteger(const Arg& arg, uint64_t value, bool is_signed, char32_t verb);
  void FormatFloatArg(const Arg& arg, double value, char32_t verb);
  void FormatString(const Arg& arg, std::string_view text, char32_t verb);
  void FormatBool(const Arg& arg, bool value, char32_t verb);
  void FormatError(const Error& err, char32_t verb);
  void FormatList(const Arg::List& items, char32_t verb, int depth);

  void Integer(uint64_t value, int base, bool is_signed);
  void Float(double value, int bits, char verb, int prec);
  void Hex(std::string_view bytes);
  void WritePadding(int count);
  void Pad(std::string_view text);
  std::string_view Truncate(std::string_view text) const;

  bool wrap_errors_;
  std::string out_;
  Spec spec_;
  const Error* wrapped_ = nullptr;
};

void AppendVerb(std::string& out, char32_t verb) { internal::AppendRune(out, verb); }

// Reads a decimal number at text[i...]; Go's parsenum.
bool ParseNumber(std::string_view text, size_t& i, int& number) {
  number = 0;
  bool found = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (number > kMaxNumber) {  // overflow: give up on the rest of the format
      i = text.size();
      number = 0;
      return false;
    }
    number = number * 10 + (text[i] - '0');
    found = true;
  }
  return found;
}

// A width or precision given as an argument (`*`); Go's intFromArg.
bool IntFromArg(const Arg& arg, int& number) {
  number = 0;
  bool ok = false;
  if (const auto* i = std::get_if<int64_t>(&arg.value())) {
    ok = *i >= -kMaxNumber && *i <= kMaxNumber;
    if (ok) number = static_cast<int>(*i);
  } else if (const auto* u = std::get_if<uint64_t>(&arg.value())) {
    ok = *u <= static_cast<uint64_t>(kMaxNumber);
    if (ok) number = static_cast<int>(*u);
  }
  return ok;
}

void Printer::Print(std::string_view format, std::span<const Arg> args) {
  // Room for the format and the usual width of each argument, so the text grows once.
  size_t expected = out_.size() + format.size();
  for (const Arg& arg : args) {
    const auto* text = std::get_if<std::string>(&arg.value());
    expected += text != nullptr ? text->size() + 2 : 16;
  }
  out_.reserve(expected);
  size_t next_arg = 0;
  const size_t end = format.size();
  size_t i = 0;
  while (i < end) {
    const size_t literal = i;
    while (i < end && format[i] != '%') ++i;
    out_.append(format, literal, i - literal);
    if (i >= end) break;
    ++i;  // the '%'

    spec_ = Spec{};
    for (; i < end; ++i) {
      const char c = format[i];
      if (c == '0') {
        spec_.zero = !spec_.minus;  // zero padding only ever goes on the left
      } else if (c == '+') {
        spec_.plus = true;
      } else if (c == '-') {
        spec_.minus = true;
        spec_.zero = false;
      } else if (c == ' ') {
        spec_.space = true;
      } else {
        break;
      }
    }

    if (i < end && format[i] == '*') {
      ++i;
      if (next_arg < args.size()) {
        spec_.width_present = IntFromArg(args[next_arg++], spec_.width);
      }
      if (!spec_.width_present) out_ += "%!(BADWIDTH)";
      if (spec_.width < 0) {
        spec_.width = -spec_.width;
        spec_.minus = true;
        spec_.zero = false;
      }
    } else {
      spec_.width_present = ParseNumber(format, i, spec_.width);
    }

    if (i + 1 < end && format[i] == '.') {
      ++i;
      if (i < end && format[i] == '*') {
        ++i;
        if (next_arg < args.size()) {
          spec_.prec_present = IntFromArg(args[next_arg++], spec_.prec);
        }
        if (spec_.prec < 0) {
          spec_.prec = 0;
          spec_.prec_present = false;
        }
        if (!spec_.prec_present) out_ += "%!(BADPREC)";
      } else {
        ParseNumber(format, i, spec_.prec);
        spec_.prec_present = true;  // "%.f" means precision zero
      }
    }

    if (i >= end) {
      out_ += "%!(NOVERB)";
      break;
    }
    const internal::DecodedRune decoded = internal::DecodeRune(format.substr(i));
    const char32_t verb = decoded.rune;
    i += decoded.width;

    if (verb == '%') {  // takes no argument and ignores width and precision
      out_ += '%';
      continue;
    }
    if (next_arg >= args.size()) {
      out_ += "%!";
      AppendVerb(out_, verb);
      out_ += "(MISSING)";
      continue;
    }
    const Arg& arg = args[next_arg++];
    if (verb == 'v' || verb == 'w') spec_.plus = false;  // %+v is the struct-field form: no sign
    if (verb == 'w' && wrap_errors_ && wrapped_ == nullptr) {
      wrapped_ = std::get_if<Error>(&arg.value());
    }
    PrintArg(arg, verb, 0);
  }

  if (next_arg < args.size()) {
    spec_ = Spec{};
    out_ += "%!(EXTRA ";
    for (size_t k = next_arg; k < args.size(); ++k) {
      if (k > next_arg) out_ += ", ";
      if (std::holds_alternative<std::monostate>(args[k].value())) {
        out_ += "<nil>";
        continue;
      }
      out_ += args[k].type_name();
      out_ += '=';
      PrintArg(args[k], 'v', 0);
    }
    out_ += ')';
  }
}

void Printer::PrintArg(const Arg& arg, char32_t verb, int depth) {
  const Arg::Value& value = arg.value();
  if (std::holds_alternative<std::monostate>(value)) {
    if (depth > 0) {
      out_ += "<nil>";  // a nil list element prints the same under every verb
    } else if (verb == 'v' || verb == 'T') {
      Pad("<nil>");
    } else {
      BadVerb(arg, verb);
    }
    return;
  }
  if (verb == 'T') {
    Pad(Truncate(arg.type_name()));
    return;
  }
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          FormatString(arg, v, verb);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          FormatInteger(arg, static_cast<uint64_t>(v), true, verb);
        } else if constexpr (std::is_same_v<T, uint64_t>) {
          FormatInteger(arg, v, false, verb);
        } else if constexpr (std::is_same_v<T, double>) {
          FormatFloatArg(arg, v, verb);
        } else if constexpr (std::is_same_v<T, bool>) {
          FormatBool(arg, v, verb);
        } else if constexpr (std::is_same_v<T, Error>) {
          FormatError(v, verb);
        } else if constexpr (std::is_same_v<T, Arg::List>) {
          if (verb == 'w') {
            BadVerb(arg, verb);
          } else {
            FormatList(v, verb, depth);
          }
        }
      },
      value);
}

// "%!d(string=abc)": the verb does not apply to the argument, whose value is shown with %v.
void Printer::BadVerb(const Arg& arg, char32_t verb) {
  out_ += "%!";
  AppendVerb(out_, verb);
  out_ += '(';
  if (std::holds_alternative<std::monostate>(arg.value())) {
    out_ += "<nil>";
  } else {
    out_ += arg.type_name();
    out_ += '=';
    PrintArg(arg, 'v', 0);
  }
  out_ += ')';
}

void Printer::FormatInteger(const Arg& arg, uint64_t value, bool is_signed, char32_t verb) {
  switch (verb) {
    case 'v':
    case 'd':
      Integer(value, 10, is_signed);
      return;
    case 'x':
      Integer(value, 16, is_signed);
      return;
    case 'c': {
      std::string rune;
      internal::AppendRune(rune, value > internal::kMaxRune ? internal::kRuneError : static_cast<char32_t>(value));
      Pad(rune);
      return;
    }
    case 'q':
      Pad(internal::QuoteRune(value > internal::kMaxRune ? internal::kRuneError : static_cast<char32_t>(value)));
      return;
    default:
      BadVerb(arg, verb);
  }
}

void Printer::FormatFloatArg(const Arg& arg, double value, char32_t verb) {
  const int bits = arg.type_name() == "float32" ? 32 : 64;
  switch (verb) {
    case 'v':
    case 'g':
      Float(value, bits, 'g', -1);
      return;
    case 'e':
    case 'f':
      Float(value, bits, static_cast<char>(verb), 6);
      return;
    default:
      BadVerb(arg, verb);
  }
}

void Printer::FormatString(const Arg& arg, std::string_view text, char32_t verb) {
  switch (verb) {
    case 'v':
    case 's':
      Pad(Truncate(text));
      return;
    case 'x':
      Hex(text);
      return;
    case 'q':
      if (spec_.width_present && spec_.width > 0) {
        Pad(Quote(Truncate(text)));
      } else {
        internal::AppendQuoted(out_, Truncate(text));  // no padding: quote in place
      }
      return;
    default:
      BadVerb(arg, verb);
  }
}

void Printer::FormatBool(const Arg& arg, bool value, char32_t verb) {
  if (verb == 'v') {
    Pad(value ? "true" : "false");
  } else {
    BadVerb(arg, verb);
  }
}

void Printer::FormatError(const Error& err, char32_t verb) {
  switch (verb) {
    case 'v':
    case 's':
    case 'x':
    case 'q':
      FormatString(Arg(err.message()), err.message(), verb);
      return;
    case 'w':
      // Go's Sprintf rejects %w; here it prints the text as Errorf does.
      FormatString(Arg(err.message()), err.message(), 'v');
      return;
    default:
      // Go prints an *errors.errorString field by field for other verbs: &{%!d(string=text)}.
      out_ += "&{";
      FormatString(Arg(err.message()), err.message(), verb);
      out_ += '}';
  }
}

// Go applies the verb to each element of a slice: "[a b c]".
void Printer::FormatList(const Arg::List& items, char32_t verb, int depth) {
  out_ += '[';
  for (size_t k = 0; k < items.size(); ++k) {
    if (k > 0) out_ += ' ';
    PrintArg(items[k], verb, depth + 1);
  }
  out_ += ']';
}

// Go's fmt.fmtInteger: sign, precision or zero padding as leading zeros, then width.
void Printer::Integer(uint64_t value, int base, bool is_signed) {
  const bool negative = is_signed && static_cast<int64_t>(value) < 0;
  if (negative) value = 0 - value;

  int min_digits = 0;
  if (spec_.prec_present) {
    min_digits = spec_.prec;
    if (min_digits == 0 && value == 0) {  // "%.0d" of zero prints nothing but the padding
      const bool zero = spec_.zero;
      spec_.zero = false;
      WritePadding(spec_.width);
      spec_.zero = zero;
      return;
    }
  } else if (spec_.zero && !spec_.minus && spec_.width_present) {
    min_digits = spec_.width;
    if (negative || spec_.plus || spec_.space) --min_digits;  // room for the sign
  }

  std::string digits;
  do {
    digits += kLowerDigits[value % base];
    value /= base;
  } while (value != 0);
  while (static_cast<int>(digits.size()) < min_digits) digits += '0';
  if (negative) {
    digits += '-';
  } else if (spec_.plus) {
    digits += '+';
  } else if (spec_.space) {
    digits += ' ';
  }
  std::string text(digits.rbegin(), digits.rend());

  // Zero padding is done above, as digits, so the width pads with blanks.
  const bool zero = spec_.zero;
  spec_.zero = false;
  Pad(text);
  spec_.zero = zero;
}

// Go's fmt.fmtFloat: the number with an explicit sign, then the sign rules and padding.
void Printer::Float(double value, int bits, char verb, int prec) {
  if (spec_.prec_present) prec = spec_.prec;
  std::string num = internal::FormatFloat(value, verb, prec, bits);
  if (num[0] != '-' && num[0] != '+') num.insert(num.begin(), '+');
  if (spec_.space && num[0] == '+' && !spec_.plus) num[0] = ' ';

  if (num[1] == 'I' || num[1] == 'N') {  // infinities and NaN are never zero padded
    std::string_view text = num;
    if (num[1] == 'N' && !spec_.space && !spec_.plus) text.remove_prefix(1);
    const bool zero = spec_.zero;
    spec_.zero = false;
    Pad(text);
    spec_.zero = zero;
    return;
  }
  if (spec_.plus || num[0] != '+') {
    // With zero padding the sign goes before the zeros.
    if (spec_.zero && !spec_.minus && spec_.width_present && spec_.width > static_cast<int>(num.size())) {
      out_ += num[0];
      WritePadding(spec_.width - static_cast<int>(num.size()));
      out_.append(num, 1);
      return;
    }
    Pad(num);
    return;
  }
  Pad(std::string_view(num).substr(1));
}

// Go's fmt.fmtSbx for a string: two hex digits a byte, "% x" separating bytes by blanks.
void Printer::Hex(std::string_view bytes) {
  size_t length = bytes.size();
  if (spec_.prec_present && static_cast<size_t>(spec_.prec) < length) length = spec_.prec;
  if (length == 0) {
    if (spec_.width_present) WritePadding(spec_.width);
    return;
  }
  int width = static_cast<int>(2 * length);
  if (spec_.space) width += static_cast<int>(length) - 1;
  if (spec_.width_present && spec_.width > width && !spec_.minus) WritePadding(spec_.width - width);
  for (size_t k = 0; k < length; ++k) {
    if (spec_.space && k > 0) out_ += ' ';
    const auto byte = static_cast<uint8_t>(bytes[k]);
    out_ += kLowerDigits[byte >> 4];
    out_ += kLowerDigits[byte & 0xF];
  }
  if (spec_.width_present && spec_.width > width && spec_.minus) WritePadding(spec_.width - width);
}

void Printer::WritePadding(int count) {
  if (count <= 0) return;
  out_.append(static_cast<size_t>(count), spec_.zero && !spec_.minus ? '0' : ' ');
}

// Pads to the width, counted in runes, on the left or (with '-') on the right.
void Printer::Pad(std::string_view text) {
  if (!spec_.width_present || spec_.width == 0) {
    out_ += text;
    return;
  }
  const int padding = spec_.width - internal::RuneCount(text);
  if (!spec_.minus) WritePadding(padding);
  out_ += text;
  if (spec_.minus) WritePadding(padding);
}

// The precision of %s, %q and %T counts runes.
std::string_view Printer::Truncate(std::string_view text) const {
  if (!spec_.prec_present) return text;
  size_t bytes = 0;
  for (int n = 0; n < spec_.prec && bytes < text.size(); ++n) {
    bytes += internal::DecodeRune(text.substr(bytes)).width;
  }
  return text.substr(0, bytes);
}

}  // namespace

std::string Sprintf(std::string_view format, std::span<const Arg> args) {
  Printer printer(/*wrap_errors=*/false);
  printer.Print(format, args);
  return std::move(printer.text());
}

Error Errorf(std::string_view format, std::span<const Arg> args) {
  Printer printer(/*wrap_errors=*/true);
  printer.Print(format, args);
  if (const Error* cause = printer.wrapped()) return Error::WithCause(std::move(printer.text()), *cause);
  return Error::New(std::move(printer.text()));
}

}  // namespace ot::printfmt
