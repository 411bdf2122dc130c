// Reported findings: the form in which every compile returns what it found.
//
//   IssueList issues = {violation.Issue(Stage::kReference, &source_map)};
//   for (const auto& i : ErrorIssues(issues)) std::cerr << i.String() << '\n';  // "line 12: ..."
//   nlohmann::ordered_json j = ToJSON(issues[0]);  // {"message", "path"?, "position", "stage", "rule"}
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/errors/error.h"
#include "core/engine/issue/rule.h"
#include "core/engine/model/provenance/source_map.h"

namespace ot::issue {

// The rule of an issue built without one: empty texts, severity error.
inline constexpr issue::Rule kNoRule{};

struct ValidationIssue {
  std::string Message;  // the filled template, possibly with context in front
  // The rule's template filled with this issue's arguments, without context: what the issue's
  // JSON writes as its rule's "description". Empty for an issue built by hand: the template.
  std::string RuleText;
  std::string Path;     // the path key of ConfigPath; empty when none
  provenance::Position Position;
  issue::Stage Stage = issue::Stage::kValidation;
  // Never null: a declared rule, which lives as long as the program, or the one in ReadRule.
  const issue::Rule* Rule = &kNoRule;
  provenance::ConfigPath ConfigPath;
  // Owns the rule (and its texts) of an issue read back from JSON; empty otherwise. Copies share
  // it, so Rule stays valid in every copy.
  std::shared_ptr<const issue::Rule> ReadRule;

  // "line %d: %s" when the line is above 0, else the message alone; never the column.
  std::string String() const;
};

using IssueList = std::vector<ValidationIssue>;

// An issue of `rule` with the template filled from `args`: stage validation, no path, no position.
ValidationIssue New(const issue::Rule& rule, std::vector<printfmt::Arg> args = {});
ValidationIssue New(const issue::Rule&& rule, std::vector<printfmt::Arg> args = {}) = delete;  // must outlive the issue

// The violation as an issue at `stage`, its path key set and, with a source map, its position
// looked up (falling back to the nearest recorded ancestor).
ValidationIssue ToIssue(const Violation& violation, Stage stage, const provenance::SourceMap* map);

// A new list in the same order: each Path becomes its ConfigPath's key and, with a source map,
// each Position becomes the map's lookup (zero when nothing is recorded). The input is unchanged.
IssueList Resolve(const IssueList& issues, const provenance::SourceMap* map);

IssueList ErrorIssues(const IssueList& issues);
IssueList WarningIssues(const IssueList& issues);
IssueList InfoIssues(const IssueList& issues);

// The String of every issue joined by single line feeds; "" for none.
std::string Join(const IssueList& issues);

// JSON form: "message", "path" (left out when empty), "position" {"line","col"}, "stage" (text),
// "rule" {"code","severity" (text),"message","description"}. Category, owner and the structured
// config path are never written.
nlohmann::ordered_json ToJSON(const ValidationIssue& issue);
nlohmann::ordered_json ToJSON(const IssueList& issues);
// Reads the same form back (the structured config path stays empty). Fails on a value that is
// not an object or on members of the wrong JSON type.
Result<ValidationIssue> IssueFromJSON(const nlohmann::json& json);

}  // namespace ot::issue
