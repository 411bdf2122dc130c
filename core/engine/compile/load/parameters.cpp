#include "core/engine/compile/load/parameters.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <optional>
#include <set>
#include <utility>

#include "base/printfmt/printfmt.h"
#include "base/text/shorten.h"
#include "base/yaml/yaml.h"
#include "core/engine/compile/load/rules.h"
#include "core/engine/compile/sourcewalk/line_col.h"

namespace ot::load {
namespace {

constexpr std::string_view kBlockKey = "parameters";
constexpr std::string_view kReferencePrefix = "param.";
constexpr std::string_view kWholeNumberProblem = "%s %v is not a whole number, but the parameter is an int";

// Why `value` (named by `word`: default, min, ...) cannot be the value of an int parameter,
// which IsParameterInt has refused: not whole, or whole but beyond the exact range.
std::string IntProblem(std::string_view word, double value) {
  if (std::isfinite(value) && std::trunc(value) == value) {
    return printfmt::Sprintf(
        "%s %v is too large for an int parameter: whole numbers stay exact only up to 2^53 (9007199254740992) in "
        "magnitude",
        word, value);
  }
  return printfmt::Sprintf(kWholeNumberProblem, word, value);
}

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNameChar(char c) { return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_'; }

// A declared name: a letter or underscore, then letters, digits and underscores.
bool IsParameterName(std::string_view name) {
  if (name.empty() || !(IsAsciiLetter(name.front()) || name.front() == '_')) return false;
  for (char c : name) {
    if (!IsNameChar(c)) return false;
  }
  return true;
}

// The part of a reference after "param.": letters, digits and underscores, possibly none (an
// empty name is still a reference, reported as unknown).
bool IsReferenceName(std::string_view name) {
  for (char c : name) {
    if (!IsNameChar(c)) return false;
  }
  return true;
}

provenance::Position PositionOf(const yaml::Node& node) { return {node.line, node.column}; }

// The state of one resolution: the parameters declared so far, the names whose declaration had
// a problem, and every issue raised.
class ParameterResolver {
 public:
  void Declare(const yaml::Node& key, const yaml::Node& value);
  // `block_key` is the `parameters` key, or null when the document has none.
  void Override(const model::ParameterOverrides& overrides, const yaml::Node* block_key);
  // The declared names joined by ", ", or "none".
  std::string Names() const;
  const model::Parameter* Find(std::string_view name) const;
  // An issue of `rule` at stage parse; a zero position stands for none.
  void Report(const issue::Rule& rule, provenance::Position at, std::vector<printfmt::Arg> args);

  std::vector<model::Parameter> TakeParameters() { return std::move(params_); }
  issue::IssueList TakeIssues() { return std::move(issues_); }

 private:
  // The range check shared by defaults and overrides: A0141 and false when `value` does not fit.
  bool CheckValue(const model::Parameter& p, std::string_view what, provenance::Position at, double value);
  // The number a declaration key holds; none, after an A0140 about `name`, when it holds none.
  std::optional<double> ReadNumber(const std::string& name, std::string_view key, const yaml::Node& node);
  void Problem(const std::string& name, provenance::Position at, std::string text) {
    Report(ruleParameterDeclaration, at, {name, std::move(text)});
  }

  std::vector<model::Parameter> params_;
  std::set<std::string> invalid_;
  issue::IssueList issues_;
};

void ParameterResolver::Report(const issue::Rule& rule, provenance::Position at, std::vector<printfmt::Arg> args) {
  issue::ValidationIssue found = issue::New(rule, std::move(args));
  found.Stage = issue::Stage::kParse;
  found.Position = at;
  issues_.push_back(std::move(found));
}

const model::Parameter* ParameterResolver::Find(std::string_view name) const {
  return model::FindParameter(params_, name);
}

std::string ParameterResolver::Names() const {
  if (params_.empty()) return "none";
  std::string out;
  for (const model::Parameter& p : params_) {
    if (!out.empty()) out += ", ";
    out += p.Name;
  }
  return out;
}

std::optional<double> ParameterResolver::ReadNumber(const std::string& name, std::string_view key,
                                                    const yaml::Node& node) {
  std::optional<double> number;
  if (node.kind == yaml::Kind::kScalar) number = yaml::AsDouble(node);
  if (!number) {
    Problem(name, PositionOf(node), printfmt::Sprintf("%s must be a number, got %q", key, text::Shorten(node.value)));
    return std::nullopt;
  }
  if (!std::isfinite(*number)) {
    Problem(name, PositionOf(node),
            printfmt::Sprintf("%s must be a finite number, got %q", key, text::Shorten(node.value)));
    return std::nullopt;
  }
  return number;
}

void ParameterResolver::Declare(const yaml::Node& key, const yaml::Node& value) {
  const std::string name(key.value);
  const provenance::Position at_key = PositionOf(key);
  // A repeated declaration is dropped whole, so the first one stays in force.
  if (Find(name) != nullptr) {
    Problem(name, at_key, "is declared more than once");
    return;
  }
  const size_t issues_before = issues_.size();
  if (!IsParameterName(name)) {
    Problem(name, at_key, "name must be letters, digits and underscores, not starting with a digit");
  }

  model::Parameter p{.Name = name, .Type = std::string(model::kParameterFloat), .Position = at_key};
  if (value.kind != yaml::Kind::kMapping) {
    Problem(name, PositionOf(value), "must be a mapping with a type and a default");
    params_.push_back(std::move(p));
    invalid_.insert(name);
    return;
  }

  const yaml::Node* type_node = nullptr;
  const yaml::Node* default_node = nullptr;
  for (size_t i = 0; i + 1 < value.content.size(); i += 2) {
    const yaml::Node& entry_key = *value.content[i];
    const yaml::Node& entry = *value.content[i + 1];
    const std::string_view word = entry_key.value;
    if (word == "type") {
      type_node = &entry;
    } else if (word == "default") {
      default_node = &entry;
      if (std::optional<double> n = ReadNumber(name, word, entry)) p.Default = *n;
    } else if (word == "min" || word == "max" || word == "step") {
      std::optional<double>& bound = word == "min" ? p.Min : word == "max" ? p.Max : p.Step;
      if (std::optional<double> n = ReadNumber(name, word, entry)) bound = n;
    } else if (word == "description") {
      if (entry.kind == yaml::Kind::kScalar) {
        p.Description = entry.value;
      } else {
        Problem(name, PositionOf(entry), "description must be text");
      }
    } else {
      Problem(name, PositionOf(entry_key),
              printfmt::Sprintf("unknown key %q (want type, default, min, max, step or description)", word));
    }
  }

  if (type_node == nullptr) {
    Problem(name, at_key, "type is missing (want int or float)");
  } else if (type_node->value == model::kParameterInt || type_node->value == model::kParameterFloat) {
    p.Type = type_node->value;
  } else {
    Problem(name, PositionOf(*type_node), printfmt::Sprintf("unknown type %q (want int or float)", type_node->value));
  }
  if (default_node == nullptr) Problem(name, at_key, "default is missing");
  if (p.Min && p.Max && *p.Min > *p.Max) {
    Problem(name, at_key, printfmt::Sprintf("min %v is greater than max %v", *p.Min, *p.Max));
  }
  if (p.Step && !(*p.Step > 0)) Problem(name, at_key, printfmt::Sprintf("step must be greater than 0, got %v", *p.Step));
  if (p.Type == model::kParameterInt) {
    const std::pair<std::string_view, const std::optional<double>*> bounds[] = {
        {"min", &p.Min}, {"max", &p.Max}, {"step", &p.Step}};
    for (const auto& [word, bound] : bounds) {
      if (bound->has_value() && !model::IsParameterInt(**bound)) {
        Problem(name, at_key, IntProblem(word, **bound));
      }
    }
  }

  // Only a sound declaration has its default range-checked, and a default out of range does
  // not make the declaration itself invalid: overrides of it are still checked.
  const bool flawed = issues_.size() > issues_before;
  if (!flawed) CheckValue(p, "default", PositionOf(*default_node), p.Default);
  p.Value = p.Default;
  params_.push_back(std::move(p));
  if (flawed) invalid_.insert(name);
}

bool ParameterResolver::CheckValue(const model::Parameter& p, std::string_view what, provenance::Position at,
                                   double value) {
  std::string problem;
  if (p.Type == model::kParameterInt && !model::IsParameterInt(value)) {
    problem = IntProblem(what, value);
  } else if (p.Min && value < *p.Min) {
    problem = printfmt::Sprintf("%s %v is below min %v", what, value, *p.Min);
  } else if (p.Max && value > *p.Max) {
    problem = printfmt::Sprintf("%s %v is above max %v", what, value, *p.Max);
  } else {
    return true;
  }
  Report(ruleParameterValue, at, {p.Name, problem});
  return false;
}

void ParameterResolver::Override(const model::ParameterOverrides& overrides, const yaml::Node* block_key) {
  // The table is ordered by name, so overrides are taken in ascending byte order.
  for (const auto& [name, text] : overrides) {
    auto it = std::find_if(params_.begin(), params_.end(), [&](const model::Parameter& p) { return p.Name == name; });
    if (it == params_.end()) {
      const provenance::Position at = block_key != nullptr ? PositionOf(*block_key) : provenance::Position{};
      Report(ruleParameterOverrideUnknown, at, {name, text, Names()});
      continue;
    }
    std::optional<double> number = model::ParseParameterNumber(text);
    if (!number) {
      Report(ruleParameterOverrideValue, it->Position, {name, text});
      continue;
    }
    // A broken declaration has already been reported; its overrides are taken unchecked so
    // that they add no findings of their own.
    if (invalid_.contains(name) || CheckValue(*it, "override", it->Position, *number)) it->Value = *number;
  }
}

// One replacement in the source text: `n` bytes at `off` become `text`.
struct ParameterEdit {
  size_t off = 0;
  size_t n = 0;
  std::string text;
};

// The state of one splice: finds the references of the tree and records their replacements.
class ParameterSubstitution {
 public:
  ParameterSubstitution(std::string_view data, ParameterResolver& resolver, const yaml::Node* skip)
      : data_(data), resolver_(resolver), skip_(skip) {}

  void Walk(const yaml::Node& node);
  bool Spliced() const { return !edits_.empty(); }
  // The source text with every edit applied.
  std::string Apply() const;

 private:
  void Scalar(const yaml::Node& node);

  std::string_view data_;
  std::vector<size_t> line_starts_;  // of data_, made at the first reference: most texts have none
  ParameterResolver& resolver_;
  const yaml::Node* skip_;  // the `parameters` block's value: never spliced
  std::vector<ParameterEdit> edits_;
};

void ParameterSubstitution::Walk(const yaml::Node& node) {
  if (&node == skip_) return;
  switch (node.kind) {
    case yaml::Kind::kDocument:
    case yaml::Kind::kSequence:
      for (const yaml::Node* child : node.content) Walk(*child);
      return;
    case yaml::Kind::kMapping:
      // Values only: a key is a name, never a number.
      for (size_t i = 1; i < node.content.size(); i += 2) Walk(*node.content[i]);
      return;
    case yaml::Kind::kScalar:
      Scalar(node);
      return;
    case yaml::Kind::kAlias:
      // The anchored node is walked where it is written.
      return;
  }
}

void ParameterSubstitution::Scalar(const yaml::Node& node) {
  constexpr unsigned kNotPlain =
      yaml::kTagged | yaml::kDoubleQuoted | yaml::kSingleQuoted | yaml::kLiteral | yaml::kFolded;
  const std::string_view text = node.value;
  if ((node.style & kNotPlain) != 0 || !text.starts_with(kReferencePrefix)) return;
  const std::string_view name = text.substr(kReferencePrefix.size());
  if (!IsReferenceName(name)) return;

  // The node's position must lead to its text, or the edit would land elsewhere.
  if (line_starts_.empty()) line_starts_ = sourcewalk::LineStarts(data_);
  const size_t off = sourcewalk::LineColToByte(data_, line_starts_, node.line, node.column);
  if (data_.substr(off, text.size()) != text) {
    resolver_.Report(ruleLoad, PositionOf(node),
                     {printfmt::Sprintf("parameter reference %s could not be located in the source", text)});
    return;
  }
  std::string literal = "0";  // lets decoding go on and report its own findings
  if (const model::Parameter* p = resolver_.Find(name)) {
    literal = p->Literal();
  } else {
    resolver_.Report(ruleParameterUnknown, PositionOf(node), {std::string(name), resolver_.Names()});
  }
  edits_.push_back(ParameterEdit{.off = off, .n = text.size(), .text = std::move(literal)});
}

std::string ParameterSubstitution::Apply() const {
  if (edits_.empty()) return std::string(data_);
  std::string out;
  out.reserve(data_.size());
  size_t at = 0;
  for (const ParameterEdit& edit : edits_) {
    // The walk visits scalars in document order, and distinct scalars never share bytes.
    assert(edit.off >= at && "parameter edits must be in document order and disjoint");
    out.append(data_.substr(at, edit.off - at));
    out += edit.text;
    at = edit.off + edit.n;
  }
  out.append(data_.substr(at));
  return out;
}

// Whether a scalar of `text` can be a reference. A reference is a plain scalar, whose bytes
// stand in a UTF-8 text as they are written, so its prefix appears in the text; a text in
// UTF-16 or UTF-32 holds NUL bytes. Without either, the walk over the whole tree (a pass over
// memory as large as the document) would find nothing.
bool MayHoldReference(std::string_view text) {
  return text.find(kReferencePrefix) != std::string_view::npos || text.find('\0') != std::string_view::npos;
}

}  // namespace

ResolvedParameters ResolveParameters(std::string_view text, const model::ParameterOverrides& overrides) {
  // Whatever keeps the document from being read is left to the strict decoder to report.
  Result<yaml::Document> tree = yaml::Parse(text);
  if (!tree) return ResolvedParameters{.text = std::string(text), .parameters = {}, .issues = {}};
  ResolvedParameters out = ResolveParameters(text, *tree, overrides);
  if (!out.spliced) out.text = std::string(text);
  return out;
}

ResolvedParameters ResolveParameters(std::string_view text, const yaml::Document& tree,
                                     const model::ParameterOverrides& overrides) {
  ResolvedParameters out;
  if (tree.empty() || tree.root().content.empty()) return out;
  const yaml::Node& root = *tree.root().content[0];
  if (root.kind != yaml::Kind::kMapping) return out;

  const yaml::Node* block_key = nullptr;
  const yaml::Node* block = nullptr;
  for (size_t i = 0; i + 1 < root.content.size(); i += 2) {
    if (root.content[i]->value == kBlockKey) {
      block_key = root.content[i];
      block = root.content[i + 1];
      break;
    }
  }
  if (block != nullptr && block->kind != yaml::Kind::kMapping && !yaml::IsNull(*block)) return out;

  ParameterResolver resolver;
  if (block != nullptr && block->kind == yaml::Kind::kMapping) {
    for (size_t i = 0; i + 1 < block->content.size(); i += 2)
      resolver.Declare(*block->content[i], *block->content[i + 1]);
  }
  resolver.Override(overrides, block_key);

  ParameterSubstitution splice(text, resolver, block);
  if (MayHoldReference(text)) splice.Walk(root);
  out.spliced = splice.Spliced();
  if (out.spliced) out.text = splice.Apply();
  out.parameters = resolver.TakeParameters();
  out.issues = resolver.TakeIssues();
  return out;
}

}  // namespace ot::load
