/*
 * Turns load errors and warnings into lists of validation issues. CollectLoadIssues walks an error
 * tree: it descends through joins and through wraps that CarriesRuledFailure accepts, gathers the
 * wraps' text into a context, and emits issues at a parse error, a violation or an error without a
 * rule. Decoder text goes through YamlLineIssue, which lifts a leading line number into the
 * position and leaves the stage for its caller to set. CheckDistribution adds violations to a
 * warnings list, which WarningIssues can then convert.
 */
#include "core/engine/compile/load/load_issues.h"

#include <charconv>

#include "base/yaml/type_errors.h"
#include "core/engine/compile/load/parse_error.h"
#include "core/engine/compile/load/rules.h"
#include "core/engine/model/distribution.h"

namespace ot::load {

namespace {

// Splits "[yaml: ]line N: text" (one line only) into N and the text.
struct LinePrefix {
  int line = 0;
  std::string_view text;
};

std::optional<LinePrefix> SplitLinePrefix(std::string_view message) {
  if (message.find('\n') != std::string_view::npos) return std::nullopt;
  std::string_view rest = message;
  if (rest.starts_with("yaml: ")) rest.remove_prefix(6);
  if (!rest.starts_with("line ")) return std::nullopt;
  rest.remove_prefix(5);
  size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  // At least one digit and then ": " must follow. A text that ends right after the number gives an
  // empty piece here, which fails the comparison, so it stays unsplit.
  if (digits == 0 || rest.substr(digits, 2) != ": ") return std::nullopt;
  LinePrefix out;
  // A line number too large to hold is kept as unknown (0) rather than wrapped.
  if (std::from_chars(rest.data(), rest.data() + digits, out.line).ec != std::errc()) out.line = 0;
  out.text = rest.substr(digits + 2);
  return out;
}

}  // namespace

issue::ValidationIssue YamlLineIssue(const issue::Rule& rule, std::string_view message) {
  if (auto split = SplitLinePrefix(message)) {
    issue::ValidationIssue out = issue::New(rule, {std::string(split->text)});
    out.Position = {split->line, 0};
    return out;
  }
  return issue::New(rule, {std::string(message)});
}

const issue::Rule& TypeErrorRule(std::string_view line) {
  if (line.find(" not found in type ") != std::string_view::npos ||
      line.find("unknown field") != std::string_view::npos) {
    return ruleUnknownField;
  }
  return ruleMistypedValue;
}

issue::IssueList ParseIssues(const Error& decoder_error) {
  issue::IssueList out;
  // Type errors with no lines fall through to the single ruleParse issue, so a decoding failure
  // never gives an empty list.
  if (const yaml::TypeErrors* te = yaml::AsTypeErrors(decoder_error); te != nullptr && !te->lines.empty()) {
    for (const std::string& line : te->lines) {
      out.push_back(YamlLineIssue(TypeErrorRule(line), line));
      out.back().Stage = issue::Stage::kParse;
    }
    return out;
  }
  out.push_back(YamlLineIssue(ruleParse, decoder_error.message()));
  out.back().Stage = issue::Stage::kParse;
  return out;
}

bool CarriesRuledFailure(const Error& err) {
  if (PayloadOf<issue::Violation>(err) != nullptr || PayloadOf<ParseError>(err) != nullptr) return true;
  for (const Error& cause : err.causes()) {
    if (CarriesRuledFailure(cause)) return true;
  }
  return false;
}

void CollectLoadIssues(const Error& err, std::string_view context, const provenance::SourceMap* map,
                       issue::IssueList& out) {
  // Payloads are looked at before joins and wraps, so a ruled error is reported as it stands and
  // its causes are not walked. Parse issues leave out the context gathered so far.
  if (const ParseError* parse = PayloadOf<ParseError>(err)) {
    for (issue::ValidationIssue& i : ParseIssues(parse->Err)) out.push_back(std::move(i));
    return;
  }
  if (const issue::Violation* violation = PayloadOf<issue::Violation>(err)) {
    issue::ValidationIssue i = issue::ToIssue(*violation, issue::Stage::kReference, map);
    i.Message = std::string(context) + i.Message;
    out.push_back(std::move(i));
    return;
  }
  if (err.is_join()) {
    for (const Error& member : err.causes()) CollectLoadIssues(member, context, map, out);
    return;
  }
  // A wrap is opened only when a ruled error lies below it; otherwise its full text becomes one
  // issue at the end.
  if (err.causes().size() == 1 && CarriesRuledFailure(err.causes()[0])) {
    // The wrap's own context is its text minus the wrapped error's text ("linking references: ").
    const std::string& outer = err.message();
    const std::string& inner = err.causes()[0].message();
    std::string prefix = outer.ends_with(inner) ? outer.substr(0, outer.size() - inner.size()) : std::string();
    // A context is one line; text before the cause that spans lines summarises the cause (the
    // reference linking's count of its findings) and is left out.
    if (prefix.find('\n') != std::string::npos) prefix.clear();
    CollectLoadIssues(err.causes()[0], std::string(context) + prefix, map, out);
    return;
  }
  issue::ValidationIssue i = YamlLineIssue(ruleLoad, std::string(context) + err.message());
  i.Stage = issue::Stage::kReference;
  out.push_back(std::move(i));
}

issue::IssueList WarningIssues(const issue::Warnings& warnings, const provenance::SourceMap* map) {
  issue::IssueList out;
  out.reserve(warnings.size());
  for (const issue::Violation& v : warnings) out.push_back(issue::ToIssue(v, issue::Stage::kReference, map));
  return out;
}

void CheckDistribution(issue::Warnings& warnings, std::span<const double> weights, const provenance::ConfigPath& path,
                       std::string_view context) {
  if (weights.empty()) return;
  const model::DistributionCheck check = model::CheckDistribution(weights);
  // The two findings are independent: weights {0.5, 0} raise both, while {0.995, 0} is only 0.005
  // off and raises just the degenerate one.
  if (check.Renormalized) {
    warnings.push_back(issue::Violation{ruleRenormalized, path, {std::string(context), check.Sum}});
  }
  if (check.Degenerate) {
    warnings.push_back(issue::Violation{ruleDegenerateDistribution, path, {std::string(context)}});
  }
}

}  // namespace ot::load
