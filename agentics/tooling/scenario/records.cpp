/*
 * Gives the laboratory's values their JSON form by handing each to its owner's writer. Issue lists
 * can also be read back, while the other wrappers refuse reading through one shared error that
 * names the value.
 */
#include "agentics/tooling/scenario/records.h"

#include <nlohmann/json.hpp>

namespace ot::scenariotools {
namespace {

Status WrittenOnly(std::string_view what) { return Error::New(std::string(what) + " is written only, never read back"); }

}  // namespace

Result<std::string> IssueList::MarshalJSON() const {
  // Bytes that are not UTF-8 (a message quoting a broken file) become U+FFFD rather than fail.
  return issue::ToJSON(Items).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Status IssueList::UnmarshalJSON(std::string_view json) {
  // Exceptions are off, so malformed text yields a discarded value, which is neither null nor an
  // array and ends in the "want a list" error.
  const nlohmann::json parsed = nlohmann::json::parse(json, nullptr, false);
  // JSON null reads as an empty list, dropping earlier items.
  if (parsed.is_null()) {
    Items.clear();
    return {};
  }
  if (!parsed.is_array()) return Error::New("issues: want a list");
  // Items are gathered aside, so one bad element returns its error and leaves the old list
  // untouched.
  issue::IssueList read;
  for (const nlohmann::json& item : parsed) {
    OT_ASSIGN_OR_RETURN(issue::ValidationIssue one, issue::IssueFromJSON(item));
    read.push_back(std::move(one));
  }
  Items = std::move(read);
  return {};
}

Result<std::string> Outline::MarshalJSON() const { return content::ToJSON(Value); }
Status Outline::UnmarshalJSON(std::string_view) { return WrittenOnly("a scenario outline"); }

Result<std::string> Document::MarshalJSON() const { return docgen::DocumentJSON(Value); }
Status Document::UnmarshalJSON(std::string_view) { return WrittenOnly("a document"); }

Result<std::string> EditorContext::MarshalJSON() const { return editor::ContextJSON(Value); }
Status EditorContext::UnmarshalJSON(std::string_view) { return WrittenOnly("an editor context"); }

Result<std::string> MetricChecks::MarshalJSON() const { return osi::MetricQueryChecksJSON(Items); }
Status MetricChecks::UnmarshalJSON(std::string_view) { return WrittenOnly("a list of metric checks"); }

}  // namespace ot::scenariotools
