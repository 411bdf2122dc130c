#include "core/engine/compile/load/environment/decoded_value.h"

#include <map>
#include <string>

#include "base/text/shorten.h"
#include "base/yaml/node.h"
#include "base/yaml/resolve.h"

namespace ot::environment {
namespace {

// The scalar as %v prints it; a text is cut as any printed value is.
printfmt::Arg ScalarArg(const yaml::Node& node) {
  const yaml::ScalarValue v = yaml::ValueOf(node);
  switch (v.kind) {
    case yaml::ValueKind::kNull:
      return printfmt::Arg();
    case yaml::ValueKind::kBool:
      return printfmt::Arg(v.bool_value);
    case yaml::ValueKind::kInt:
      return printfmt::Arg(v.int_value);
    case yaml::ValueKind::kUint:
      return printfmt::Arg(v.uint_value);
    case yaml::ValueKind::kFloat:
      return printfmt::Arg(v.float_value);
    case yaml::ValueKind::kString:
    case yaml::ValueKind::kInvalid:
      break;
  }
  return printfmt::Arg(text::Shorten(node.value));
}

// Appends the %v form of a node to `out`, and stops adding once `out` is longer than the
// printed cap: what is past the cap is never shown, so it is never built either.
class Printer {
 public:
  explicit Printer(size_t cap) : cap_(cap) {}

  void Print(const yaml::Node& raw) {
    if (Full()) return;
    const yaml::Node& node = yaml::Resolve(raw);
    switch (node.kind) {
      case yaml::Kind::kSequence:
        out_ += '[';
        for (size_t i = 0; i < node.content.size() && !Full(); ++i) {
          if (i > 0) out_ += ' ';
          Print(*node.content[i]);
        }
        out_ += ']';
        return;
      case yaml::Kind::kMapping:
        PrintMapping(node);
        return;
      case yaml::Kind::kDocument:
        if (node.content.empty()) {
          out_ += printfmt::Sprintf("%v", printfmt::Arg());
        } else {
          Print(*node.content.front());
        }
        return;
      case yaml::Kind::kScalar:
      case yaml::Kind::kAlias:
        break;
    }
    // A text goes in as written, up to what the cut can keep, and is cut once, in Take.
    const yaml::ValueKind kind = yaml::ValueOf(node).kind;
    if (kind == yaml::ValueKind::kString || kind == yaml::ValueKind::kInvalid) {
      out_.append(node.value, 0, cap_ + 1);
    } else {
      out_ += printfmt::Sprintf("%v", ScalarArg(node));
    }
  }

  // The printer stops once past the cap, so the whole length is unknown: the cut says only "...".
  std::string Take() { return Full() ? std::string(text::PrefixWithin(out_, cap_)) + "..." : out_; }

 private:
  bool Full() const { return out_.size() > cap_; }

  // Go prints a decoded mapping as map[k1:v1 k2:v2] with its keys sorted; a later key of the
  // same text replaces the earlier one's value. Each value is printed with the cap.
  void PrintMapping(const yaml::Node& node) {
    std::map<std::string, const yaml::Node*> entries;
    for (size_t i = 0; i + 1 < node.content.size(); i += 2) {
      entries.insert_or_assign(std::string(yaml::Resolve(*node.content[i]).value), node.content[i + 1]);
    }
    out_ += "map[";
    bool first = true;
    for (const auto& [key, value] : entries) {
      if (Full()) break;
      if (!first) out_ += ' ';
      first = false;
      out_.append(key, 0, cap_ + 1);
      out_ += ':';
      Print(*value);
    }
    out_ += ']';
  }

  size_t cap_;
  std::string out_;
};

std::string PrintedNode(const yaml::Node& node) {
  Printer printer(text::kMaxPrintedValueBytes);
  printer.Print(node);
  return printer.Take();
}

}  // namespace

DecodedValue Decode(const authoring::RawValue& value) {
  if (value.node == nullptr) return std::monostate{};
  const yaml::Node& node = yaml::Resolve(*value.node);
  if (node.kind == yaml::Kind::kScalar) {
    const yaml::ScalarValue v = yaml::ValueOf(node);
    switch (v.kind) {
      case yaml::ValueKind::kNull:
        return std::monostate{};
      case yaml::ValueKind::kInt:
        return v.int_value;
      case yaml::ValueKind::kUint:
        return static_cast<double>(v.uint_value);
      case yaml::ValueKind::kFloat:
        return v.float_value;
      case yaml::ValueKind::kBool:
      case yaml::ValueKind::kString:
      case yaml::ValueKind::kInvalid:
        break;
    }
  }
  return OtherValue{printfmt::Arg(PrintedNode(node))};
}

bool Given(const authoring::RawValue& value) {
  return value.node != nullptr && !yaml::IsNull(yaml::Resolve(*value.node));
}

printfmt::Arg Printable(const authoring::RawValue& value) {
  if (value.node == nullptr) return printfmt::Arg();
  const yaml::Node& node = yaml::Resolve(*value.node);
  // A scalar keeps its own argument, so that a number prints as %v prints numbers.
  if (node.kind == yaml::Kind::kScalar) return ScalarArg(node);
  return printfmt::Arg(PrintedNode(node));
}

}  // namespace ot::environment
