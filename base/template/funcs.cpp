/*
 * Evaluates the template language's built-in functions over arguments that have already been
 * computed. CallFunc is the single entry point: it checks the argument count, then hands the work
 * to helpers for equality, ordering, indexing and printing. Failures come back as messages without
 * a position, which the executor adds. No state is kept between calls. For printf, the size check
 * has to run before the arguments are converted and formatted.
 */
#include "base/template/funcs.h"

#include <string>

#include "base/printfmt/printfmt.h"

namespace ot::tmpl {
namespace {

Status WantArgs(std::string_view name, std::span<const Value> args, size_t want) {
  if (args.size() != want) {
    return Error::New(printfmt::Sprintf("wrong number of args for %s: want %d got %d", name, want, args.size()));
  }
  return {};
}

bool IsNumber(const Value& v) { return v.kind() == Value::Kind::kInt || v.kind() == Value::Kind::kFloat; }
// Expects a number: any kind other than an integer is read as a float, so callers test IsNumber
// first.
double AsDouble(const Value& v) {
  return v.kind() == Value::Kind::kInt ? static_cast<double>(v.int_value()) : v.float_value();
}

// Equality: absent equals only absent; an integer and a float compare as numbers; values of
// different kinds are unequal. Lists, maps and objects cannot be compared.
Result<bool> Equal(const Value& a, const Value& b) {
  // Runs before the kinds are compared, so a list against an absent value is an error rather than
  // simply unequal.
  for (const Value* v : {&a, &b}) {
    if (v->kind() == Value::Kind::kList || v->kind() == Value::Kind::kMap || v->kind() == Value::Kind::kObject) {
      return Fail(printfmt::Sprintf("non-comparable type %s", TypeName(*v)));
    }
  }
  if (IsNumber(a) && IsNumber(b)) {
    // Two integers are compared exactly. As doubles, 9007199254740992 and 9007199254740993 would
    // round to the same number and look equal.
    if (a.kind() == Value::Kind::kInt && b.kind() == Value::Kind::kInt) return a.int_value() == b.int_value();
    return AsDouble(a) == AsDouble(b);
  }
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::kAbsent:
      return true;
    case Value::Kind::kBool:
      return a.bool_value() == b.bool_value();
    case Value::Kind::kString:
      return a.string_value() == b.string_value();
    // Numbers were settled above and the containers refused, so these cases are listed only to
    // keep the switch complete.
    case Value::Kind::kInt:
    case Value::Kind::kFloat:
    case Value::Kind::kList:
    case Value::Kind::kMap:
    case Value::Kind::kObject:
      break;
  }
  return false;
}

// Ordering: numbers with numbers, texts with texts; anything else is an error.
Result<int> Compare(const Value& a, const Value& b) {
  if (IsNumber(a) && IsNumber(b)) {
    if (a.kind() == Value::Kind::kInt && b.kind() == Value::Kind::kInt) {
      return a.int_value() < b.int_value() ? -1 : a.int_value() > b.int_value() ? 1 : 0;
    }
    double x = AsDouble(a), y = AsDouble(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (a.kind() == Value::Kind::kString && b.kind() == Value::Kind::kString) {
    // Texts are ordered byte by byte, not by language rules: "Z" (90) comes before "a" (97).
    int c = a.string_value().compare(b.string_value());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if (a.kind() != b.kind())
    return Fail(printfmt::Sprintf("incompatible types for comparison: %s and %s", TypeName(a), TypeName(b)));
  return Fail(printfmt::Sprintf("invalid type for comparison: %s", TypeName(a)));
}

printfmt::Arg ToArg(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kAbsent:
      return printfmt::Arg("");
    case Value::Kind::kBool:
      return printfmt::Arg(v.bool_value());
    case Value::Kind::kInt:
      return printfmt::Arg(static_cast<long>(v.int_value()));
    case Value::Kind::kFloat:
      return printfmt::Arg(v.float_value());
    case Value::Kind::kString:
      return printfmt::Arg(v.string_value());
    case Value::Kind::kList: {
      printfmt::Arg::List items;
      // Converts nested lists by recursion, so a verb sees the elements with their own kinds and
      // not one printed string.
      for (const Value& item : v.list()) items.push_back(ToArg(item));
      return printfmt::Arg(std::move(items));
    }
    case Value::Kind::kMap:
    case Value::Kind::kObject:
      // Maps and objects go in as their printed text together with their type name.
      return printfmt::Arg::Named(Print(v), TypeName(v));
  }
  return printfmt::Arg("");
}

// Each argument after the first goes one level deeper: index m "a" 1 takes m["a"] and then element
// 1 of that. With no keys the first argument comes back unchanged.
Result<Value> Index(std::span<const Value> args) {
  if (args.empty()) return Fail("wrong number of args for index: want at least 1 got 0");
  Value v = args[0];
  for (size_t i = 1; i < args.size(); ++i) {
    const Value& key = args[i];
    switch (v.kind()) {
      case Value::Kind::kAbsent:
        // Indexing an absent value stays absent, as field access does.
        return Value();
      case Value::Kind::kMap: {
        if (key.kind() != Value::Kind::kString) {
          return Fail(printfmt::Sprintf("cannot index a map with a %s key", TypeName(key)));
        }
        auto it = v.map().find(key.string_value());
        // A missing key ends the walk at once, so the keys after it are not looked at.
        if (it == v.map().end()) return Value();
        // The element lives inside v. It is copied out first, because assigning to v destroys the
        // map that holds it.
        Value next = it->second;
        v = std::move(next);
        break;
      }
      case Value::Kind::kList: {
        if (key.kind() != Value::Kind::kInt)
          return Fail(printfmt::Sprintf("cannot index a list with a %s", TypeName(key)));
        const int64_t at = key.int_value();
        // The sign is tested first, since a negative number cast to unsigned would turn into a
        // huge index. For a list of 3, the indexes 0 to 2 pass.
        if (at < 0 || static_cast<uint64_t>(at) >= v.list().size()) {
          return Fail(printfmt::Sprintf("index out of range: %d", at));
        }
        Value next = v.list()[static_cast<size_t>(at)];
        v = std::move(next);
        break;
      }
      case Value::Kind::kBool:
      case Value::Kind::kInt:
      case Value::Kind::kFloat:
      case Value::Kind::kString:
      case Value::Kind::kObject:
        return Fail(printfmt::Sprintf("can't index item of type %s", TypeName(v)));
    }
  }
  return v;
}

// Go's fmt.Sprint: a blank between operands when neither is a text.
std::string Sprint(std::span<const Value> args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    // The arguments 1, 2, "a", 3 give "1 2a3": only the first pair has no text on either side.
    if (i > 0 && args[i].kind() != Value::Kind::kString && args[i - 1].kind() != Value::Kind::kString) out += ' ';
    AppendPrint(args[i], out);
  }
  return out;
}

// Widths and precisions beyond this would let one action write megabytes of padding.
constexpr int64_t kMaxPrintfNumber = 1'000'000;

// Refuses a format whose widths or precisions, written or given as "*" arguments, are too large.
Status CheckPrintfSizes(std::string_view format, std::span<const Value> args) {
  // Follows which argument the formatter would take next, so that a "*" is checked against its own
  // value. For "%*d" with 5 and 7, the star takes argument 0 and the verb argument 1.
  size_t next_arg = 0;
  // Reads one width or precision and moves i past it. With neither a star nor a digit at i,
  // nothing is consumed.
  auto number = [&](size_t& i) -> Status {
    if (i < format.size() && format[i] == '*') {
      ++i;
      if (next_arg < args.size() && args[next_arg].kind() == Value::Kind::kInt) {
        const int64_t v = args[next_arg].int_value();
        if (v > kMaxPrintfNumber || v < -kMaxPrintfNumber) {
          return Error::New(printfmt::Sprintf("printf: width or precision %d exceeds %d", v, kMaxPrintfNumber));
        }
      }
      // Counted even when the argument is missing or no integer, to keep the later ones in step.
      ++next_arg;
      return {};
    }
    int64_t v = 0;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
      v = v * 10 + (format[i] - '0');
      // Tested after every digit, so v stays far below the int64 range however many digits the
      // format has. "%1000001d" fails at its last digit.
      if (v > kMaxPrintfNumber)
        return Error::New(printfmt::Sprintf("printf: width or precision exceeds %d", kMaxPrintfNumber));
      ++i;
    }
    return {};
  };
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    ++i;
    // "%%" prints a percent sign and uses no argument. Here i is on the second sign, and the loop
    // steps past it.
    if (i < format.size() && format[i] == '%') continue;
    while (i < format.size() && std::string_view("+-# 0").find(format[i]) != std::string_view::npos) ++i;
    OT_RETURN_IF_ERROR(number(i));
    if (i < format.size() && format[i] == '.') {
      ++i;
      OT_RETURN_IF_ERROR(number(i));
    }
    ++next_arg;  // the verb's own argument
  }
  return {};
}

}  // namespace

Result<Value> CallFunc(Func func, std::span<const Value> args) {
  switch (func) {
    case Func::kIndex:
      return Index(args);
    case Func::kLen: {
      OT_RETURN_IF_ERROR(WantArgs("len", args, 1));
      const Value& v = args[0];
      switch (v.kind()) {
        case Value::Kind::kString:
          // Counts bytes, not characters: "é" in UTF-8 has length 2.
          return Value(static_cast<int64_t>(v.string_value().size()));
        case Value::Kind::kList:
          return Value(static_cast<int64_t>(v.list().size()));
        case Value::Kind::kMap:
          return Value(static_cast<int64_t>(v.map().size()));
        case Value::Kind::kAbsent:
        case Value::Kind::kBool:
        case Value::Kind::kInt:
        case Value::Kind::kFloat:
        case Value::Kind::kObject:
          break;
      }
      return Fail(printfmt::Sprintf("len of type %s", TypeName(v)));
    }
    case Func::kEq: {
      if (args.size() < 2)
        return Fail(printfmt::Sprintf("wrong number of args for eq: want at least 2 got %d", args.size()));
      // True if the first argument equals any of the others. It stops at the first match, so a
      // list further along causes no error once a match is found.
      for (size_t i = 1; i < args.size(); ++i) {
        OT_ASSIGN_OR_RETURN(bool eq, Equal(args[0], args[i]));
        if (eq) return Value(true);
      }
      return Value(false);
    }
    case Func::kNe: {
      OT_RETURN_IF_ERROR(WantArgs("ne", args, 2));
      OT_ASSIGN_OR_RETURN(bool eq, Equal(args[0], args[1]));
      return Value(!eq);
    }
    case Func::kLt:
    case Func::kLe:
    case Func::kGt:
    case Func::kGe: {
      const char* name = func == Func::kLt ? "lt" : func == Func::kLe ? "le" : func == Func::kGt ? "gt" : "ge";
      OT_RETURN_IF_ERROR(WantArgs(name, args, 2));
      // One comparison serves all four functions; the inner switch only reads the sign of c. For
      // lt with 2 and 3, c is -1 and the result is true.
      OT_ASSIGN_OR_RETURN(int c, Compare(args[0], args[1]));
      switch (func) {
        case Func::kLt:
          return Value(c < 0);
        case Func::kLe:
          return Value(c <= 0);
        case Func::kGt:
          return Value(c > 0);
        default:
          return Value(c >= 0);
      }
    }
    case Func::kNot:
      OT_RETURN_IF_ERROR(WantArgs("not", args, 1));
      return Value(!Truth(args[0]));
    case Func::kPrint:
      return Value(Sprint(args));
    case Func::kPrintf: {
      if (args.empty()) return Fail("wrong number of args for printf: want at least 1 got 0");
      if (args[0].kind() != Value::Kind::kString) return Fail("printf: the format must be a text");
      // The format itself is left out, so that argument 0 of the check is the first one a verb can
      // use.
      OT_RETURN_IF_ERROR(CheckPrintfSizes(args[0].string_value(), args.subspan(1)));
      std::vector<printfmt::Arg> rest;
      for (size_t i = 1; i < args.size(); ++i) rest.push_back(ToArg(args[i]));
      return Value(printfmt::Sprintf(args[0].string_value(), std::span<const printfmt::Arg>(rest)));
    }
    case Func::kAnd:
    case Func::kOr:
      // The executor handles these two before it collects arguments, so arriving here means a
      // caller passed them on.
      break;
  }
  return Fail("and/or are evaluated by the executor");
}

}  // namespace ot::tmpl
