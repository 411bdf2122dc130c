#include "core/engine/compile/load/document_type.h"

#include "base/yaml/yaml.h"
#include "core/engine/compile/load/rules.h"
#include "core/engine/model/authoring/raw_config.h"
#include "core/engine/model/config.h"

namespace ot::load {
namespace {

// The one key the lenient read of the document type looks at.
struct TypeOnly {
  std::string type;
};

}  // namespace
}  // namespace ot::load

template <>
struct ot::yaml::Record<ot::load::TypeOnly> {
  static constexpr std::string_view kName = "load.typeOnly";
  static constexpr auto kFields = std::tuple{Field("type", &ot::load::TypeOnly::type)};
};

namespace ot::load {
namespace {

std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  size_t begin = s.find_first_not_of(kSpace);
  // An all-space value has no first character to keep; without this return the substr below would
  // start at npos and throw.
  if (begin == std::string_view::npos) return {};
  size_t end = s.find_last_not_of(kSpace);
  return s.substr(begin, end - begin + 1);
}

// The fallback for documents that do not decode: the first line "type: ..." in column 1.
std::string ScanTypeLine(std::string_view text) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // On the last line nl is npos, and npos + 1 wraps to 0, which would take the same text again
    // forever; the empty view ends the loop.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    // A bare `type:` matches too and ends the scan with an empty type, so a later `type:` line is
    // not tried.
    if (line.size() > 4 && line.starts_with("type:")) {
      std::string_view value = TrimSpace(line.substr(5));
      while (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
      return std::string(value);
    }
  }
  return {};
}

// An empty `declared` counts as absent, whatever made it empty.
issue::IssueList TypeIssues(std::string_view declared, int type_line) {
  if (declared == kScenarioType) return {};
  issue::ValidationIssue out =
      declared.empty() ? issue::New(ruleConfigTypeAbsent) : issue::New(ruleConfigTypeForeign, {std::string(declared)});
  out.Stage = issue::Stage::kParse;
  out.Position = {type_line, 0};
  return {out};
}

}  // namespace

std::string DeclaredType(std::string_view text) {
  yaml::Document doc;
  TypeOnly out;
  if (yaml::DecodeText(text, doc, out).ok()) return out.type;
  return ScanTypeLine(text);
}

int TopLevelKeyLine(std::string_view text, std::string_view key) {
  Result<yaml::Document> doc = yaml::Parse(text);
  return doc ? TopLevelKeyLine(*doc, key) : 0;
}

int TopLevelKeyLine(const yaml::Document& tree, std::string_view key) {
  // An empty document has no content, so content[0] may be read only after this check.
  if (tree.root().content.empty()) return 0;
  const yaml::Node& root = *tree.root().content[0];
  if (root.kind != yaml::Kind::kMapping) return 0;
  // A mapping's content alternates keys and values, so stepping by 2 compares keys only: in `a:
  // type` the value never matches.
  for (size_t i = 0; i + 1 < root.content.size(); i += 2) {
    if (root.content[i]->value == key) return root.content[i]->line;
  }
  return 0;
}

issue::IssueList CheckConfigType(std::string_view text) {
  return TypeIssues(DeclaredType(text), TopLevelKeyLine(text, "type"));
}

issue::IssueList CheckDeclaredType(std::string_view declared, const yaml::Document& tree) {
  return TypeIssues(declared, TopLevelKeyLine(tree, "type"));
}

}  // namespace ot::load

namespace ot::load {

Status ConvertExport(const authoring::RawConfig& raw, model::Config& cfg) {
  if (!raw.export_.has_value()) return {};
  const authoring::RawExport& block = *raw.export_;
  cfg.Export.EventLog = block.event_log;
  cfg.Export.DecisionLog = block.decision_log;
  if (!block.snapshots.has_value()) return {};

  const authoring::RawSnapshots& snapshots = *block.snapshots;
  // Collected rather than returned at once, so a block with both problems reports both.
  std::vector<Error> errors;
  // Zero is no error: 0 and 1 both give an interval of 1, while -5 is reported and still recorded
  // as 1.
  if (snapshots.every < 0) {
    errors.push_back(issue::Violation{ruleSnapshotEvery, {}, {snapshots.every}}.AsError());
  }
  // An `environment:` key left empty declares no environment either.
  const bool has_environment = raw.environment.has_value();
  if (snapshots.environment && !has_environment) {
    errors.push_back(issue::Violation{ruleSnapshotNoEnvironment, {}, {}}.AsError());
  }
  cfg.Export.Snapshots = model::Snapshots{
      .Entities = snapshots.entities,
      .Environment = snapshots.environment,
      .Every = snapshots.every > 0 ? snapshots.every : 1,
      .IncludeSystem = false,
  };
  if (errors.empty()) return {};
  return Error::Join(std::move(errors));
}

}  // namespace ot::load
