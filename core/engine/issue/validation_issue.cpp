/*
 * Builds reported issues from rules and violations, locates, filters and joins them, and converts
 * them to and from JSON. ToIssue and Resolve both go through ResolveOne, which derives the path
 * key and position from the structured path. An issue only points at its rule, so IssueFromJSON,
 * which has no declared rule to point at, creates one and lets the issue own it through ReadRule.
 */
#include "core/engine/issue/validation_issue.h"

#include <nlohmann/json.hpp>

#include "base/text/utf8.h"

namespace ot::issue {

std::string ValidationIssue::String() const {
  if (Position.Line > 0) return "line " + std::to_string(Position.Line) + ": " + Message;
  return Message;
}

ValidationIssue New(const issue::Rule& rule, std::vector<printfmt::Arg> args) {
  ValidationIssue out;
  // No Violation is involved here, so the arguments must be cut in this call.
  out.Message = printfmt::Sprintf(rule.Description, CutEchoedArgs(std::move(args)));
  // Taken while Message is still the bare filled template, so context later put in front of
  // Message does not reach the JSON "description".
  out.RuleText = out.Message;
  out.Rule = &rule;
  return out;
}

namespace {

// Path is derived afresh, so a value set by hand is overwritten. Without a map the position stays
// as it was: zero for a new issue in ToIssue, the earlier one in Resolve.
void ResolveOne(ValidationIssue& issue, const provenance::SourceMap* map) {
  issue.Path = issue.ConfigPath.Key();
  if (map != nullptr) issue.Position = map->Lookup(issue.ConfigPath);
}

// Returns copies in the input order. The severity is read through Rule without a check, which
// relies on Rule never being null.
IssueList WithSeverity(const IssueList& issues, Severity severity) {
  IssueList out;
  out.reserve(issues.size());
  for (const ValidationIssue& i : issues) {
    if (i.Rule->Severity == severity) out.push_back(i);
  }
  return out;
}

}  // namespace

ValidationIssue ToIssue(const Violation& violation, Stage stage, const provenance::SourceMap* map) {
  ValidationIssue out;
  out.Message = violation.Error();
  out.RuleText = out.Message;
  out.Rule = violation.Rule;
  out.ConfigPath = violation.Path;
  ResolveOne(out, map);
  out.Stage = stage;
  return out;
}

IssueList Resolve(const IssueList& issues, const provenance::SourceMap* map) {
  IssueList out = issues;
  for (ValidationIssue& i : out) ResolveOne(i, map);
  return out;
}

IssueList ErrorIssues(const IssueList& issues) { return WithSeverity(issues, Severity::kError); }
IssueList WarningIssues(const IssueList& issues) { return WithSeverity(issues, Severity::kWarning); }
IssueList InfoIssues(const IssueList& issues) { return WithSeverity(issues, Severity::kInfo); }

std::string Join(const IssueList& issues) {
  std::string out;
  for (size_t i = 0; i < issues.size(); ++i) {
    if (i > 0) out += '\n';
    out += issues[i].String();
  }
  return out;
}

nlohmann::ordered_json ToJSON(const ValidationIssue& issue) {
  // Messages quote scenario text, which may hold invalid UTF-8; JSON must not, so invalid bytes
  // become U+FFFD (writing them would fail).
  const auto valid = [](const std::string& s) { return text::ToValidUTF8(s); };
  nlohmann::ordered_json j;
  j["message"] = valid(issue.Message);
  if (!issue.Path.empty()) j["path"] = valid(issue.Path);
  j["position"] = {{"line", issue.Position.Line}, {"col", issue.Position.Col}};
  j["stage"] = String(issue.Stage);
  // When RuleText is empty the description is the rule's raw template, with its verbs such as %q
  // left unfilled.
  j["rule"] = {{"code", issue.Rule->Code},
               {"severity", String(issue.Rule->Severity)},
               {"message", issue.Rule->Message},
               {"description", valid(issue.RuleText.empty() ? std::string(issue.Rule->Description) : issue.RuleText)}};
  return j;
}

nlohmann::ordered_json ToJSON(const IssueList& issues) {
  // Starting from an explicit array makes an empty list come out as [] and not as null.
  nlohmann::ordered_json j = nlohmann::ordered_json::array();
  for (const ValidationIssue& i : issues) j.push_back(ToJSON(i));
  return j;
}

namespace {

// Reads an optional member of the given JSON type; absent members keep the default.
template <class T>
Status ReadMember(const nlohmann::json& object, const char* key, T& out) {
  auto it = object.find(key);
  // An explicit null counts as absent, so `out` keeps its value in both cases.
  if (it == object.end() || it->is_null()) return {};
  try {
    // get throws when the JSON type does not fit T; the exception is turned into a failed Status
    // that names the member.
    out = it->get<T>();
  } catch (const nlohmann::json::exception& e) {
    return Fail(std::string("validation issue: member ") + key + ": " + e.what());
  }
  return {};
}

// A rule read from JSON: the texts the rule views, owned beside it.
struct ReadBackRule {
  // The rule's views must point at the members, not at the parameters, which are gone after
  // construction. Category and owner stay empty because the JSON form does not carry them.
  ReadBackRule(std::string code_text, Severity severity, std::string message_text, std::string description_text)
      : code(std::move(code_text)),
        message(std::move(message_text)),
        description(std::move(description_text)),
        rule{this->code, severity, {}, {}, this->message, this->description} {}
  ReadBackRule(const ReadBackRule&) = delete;  // the rule views this object's own strings
  ReadBackRule& operator=(const ReadBackRule&) = delete;

  // Declared before `rule` because members are initialised in declaration order, and the rule
  // views these strings.
  std::string code, message, description;
  Rule rule;
};

}  // namespace

Result<ValidationIssue> IssueFromJSON(const nlohmann::json& json) {
  if (!json.is_object()) return Fail("validation issue: not a JSON object");
  ValidationIssue out;
  std::string stage, severity;
  OT_RETURN_IF_ERROR(ReadMember(json, "message", out.Message));
  OT_RETURN_IF_ERROR(ReadMember(json, "path", out.Path));
  OT_RETURN_IF_ERROR(ReadMember(json, "stage", stage));
  // A missing stage leaves the text empty, which reads as validation; a missing severity below
  // likewise gives error.
  out.Stage = UnmarshalStage(stage);
  if (auto pos = json.find("position"); pos != json.end() && pos->is_object()) {
    OT_RETURN_IF_ERROR(ReadMember(*pos, "line", out.Position.Line));
    OT_RETURN_IF_ERROR(ReadMember(*pos, "col", out.Position.Col));
  }
  // Without a rule object the issue keeps pointing at kNoRule.
  if (auto rule = json.find("rule"); rule != json.end() && rule->is_object()) {
    std::string code, message, description;
    OT_RETURN_IF_ERROR(ReadMember(*rule, "code", code));
    OT_RETURN_IF_ERROR(ReadMember(*rule, "severity", severity));
    OT_RETURN_IF_ERROR(ReadMember(*rule, "message", message));
    OT_RETURN_IF_ERROR(ReadMember(*rule, "description", description));
    auto owned = std::make_shared<const ReadBackRule>(std::move(code), UnmarshalSeverity(severity), std::move(message),
                                                      std::move(description));
    // This pointer shares ownership of the whole ReadBackRule but points at the rule inside it.
    // Copying only the Rule would leave its views dangling once the strings were freed.
    out.ReadRule = std::shared_ptr<const Rule>(owned, &owned->rule);
    out.Rule = out.ReadRule.get();
  }
  return out;
}

}  // namespace ot::issue
