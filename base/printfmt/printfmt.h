// Go-style formatting of the system's own texts.
//
// Diagnostic templates, error messages and log lines are written with Go's verbs, and their
// output is a contract read by tools and people, so one formatter implements those verbs
// exactly:
//
//   printfmt::Sprintf("catalog %q: duplicate SKU %q at entry %d", "menu", "A-1", 3)
//     -> catalog "menu": duplicate SKU "A-1" at entry 3
//   printfmt::Errorf("opening the app database: %w", err)   // keeps err as the cause
//
// Verbs: %s %q %d %g %v %T %w %% (plus %f %e %x %c with the common flags and widths).
// Mismatches print as Go prints them: "%!d(string=abc)", "%!s(MISSING)", "%!(EXTRA int=1)".
// All functions are pure and thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/errors/error.h"

namespace ot::printfmt {

// One formatting argument: a text, an integer, a float, a truth value, an error, a list of
// arguments, or nothing (Go's nil, printed "<nil>"). Each carries the Go-like type name that
// %T prints and that mismatched verbs show ("string", "int", "int64", "uint64", "float64",
// "bool", "[]interface {}", "<nil>", or an error's type name).
class Arg {
 public:
  using List = std::vector<Arg>;
  using Value = std::variant<std::monostate, std::string, int64_t, uint64_t, double, bool, Error, List>;

  Arg() : value_(std::monostate{}), type_name_("<nil>") {}
  Arg(std::nullptr_t) : Arg() {}
  Arg(const char* s) : value_(std::string(s)), type_name_("string") {}
  Arg(std::string s) : value_(std::move(s)), type_name_("string") {}
  Arg(std::string_view s) : value_(std::string(s)), type_name_("string") {}
  Arg(bool b) : value_(b), type_name_("bool") {}
  Arg(int v) : value_(int64_t{v}), type_name_("int") {}
  Arg(long v) : value_(int64_t{v}), type_name_("int") {}
  Arg(long long v) : value_(int64_t{v}), type_name_("int64") {}
  Arg(unsigned v) : value_(uint64_t{v}), type_name_("uint") {}
  Arg(unsigned long v) : value_(uint64_t{v}), type_name_("uint64") {}
  Arg(unsigned long long v) : value_(uint64_t{v}), type_name_("uint64") {}
  Arg(double v) : value_(v), type_name_("float64") {}
  Arg(float v) : value_(double{v}), type_name_("float32") {}
  Arg(Error e);
  Arg(List items) : value_(std::move(items)), type_name_("[]interface {}") {}

  // Any value with an explicit type name, for %T of decoded values ("map[string]interface {}").
  static Arg Named(Value value, std::string type_name);

  const Value& value() const { return value_; }
  const std::string& type_name() const { return type_name_; }

 private:
  Value value_;
  std::string type_name_;
};

// Formats `format` with `args` as Go's fmt.Sprintf does for the supported verbs. Two forms are
// our own: %w of an Error prints its text (Go's Sprintf rejects %w), and an Error under a verb
// for numbers prints as Go prints errors.New's value, "&{%!d(string=text)}", whatever its type.
// Verbs outside the list above, explicit argument indexes ("%[2]d") and the '#' flag are not
// supported and print as unknown verbs.
std::string Sprintf(std::string_view format, std::span<const Arg> args);

// True when a single argument is already a whole argument list (a vector or span of Arg): such
// a call must reach the list overloads, not format the list as one %v value.
template <class... A>
inline constexpr bool kIsArgList = sizeof...(A) == 1 && (std::is_convertible_v<A, std::span<const Arg>> && ...);

template <class... A>
requires(!kIsArgList<A...>) std::string Sprintf(std::string_view format, A&&... args) {
  const Arg list[] = {Arg(std::forward<A>(args))..., Arg()};
  return Sprintf(format, std::span<const Arg>(list, sizeof...(A)));
}

// Like Sprintf; the result is an error whose cause is the first Error argument consumed by a
// %w verb (Go's fmt.Errorf). Without %w it is a leaf error. With several %w verbs only that
// first Error is kept as the cause (Go keeps them all); the text shows every one.
Error Errorf(std::string_view format, std::span<const Arg> args);

template <class... A>
requires(!kIsArgList<A...>) Error Errorf(std::string_view format, A&&... args) {
  const Arg list[] = {Arg(std::forward<A>(args))..., Arg()};
  return Errorf(format, std::span<const Arg>(list, sizeof...(A)));
}

// Go's strconv.Quote: double quotes, backslash escapes for quotes, backslashes, control and
// unprintable characters; printable non-ASCII characters kept; invalid UTF-8 bytes as \xNN.
std::string Quote(std::string_view text);

// Go's %g with the shortest precision that reads back as the same float64
// (strconv.FormatFloat(v, 'g', -1, 64)): decimal form, or exponent form (1e+06, 1.5e-05, at
// least two exponent digits) when the decimal exponent is below -4 or 6 or more; "+Inf",
// "-Inf" and "NaN" for the non-finite values. %v of a float prints the same.
std::string FormatG(double value);

}  // namespace ot::printfmt
