/*
 * Builds the JSON answers by appending to a single string, without a document tree in between.
 * List builders hand each record to appendFields, which hands each value to appendCell, where the
 * type held by the std::any decides the JSON form. A value that cannot be encoded stops the
 * builder, and the error travels back as a Result to writeResult. That order matters: the whole
 * text exists before a status or header is set, so a failure can still become a 500 rather than a
 * cut-off 200.
 */
#include "endpoints/api/experiment/records.h"

#include <cmath>
#include <utility>

#include "base/canonjson/json.h"
#include "core/experiment/event_pages.h"
#include "endpoints/api/apicore/respond.h"

namespace ot::experimentapi {
namespace {

// Field names are data, not literals, so the key is escaped like any text. The comma before it is
// the caller's work.
void appendKey(std::string& out, std::string_view key) {
  canonjson::AppendString(out, key);
  out.push_back(':');
}

void appendInt(std::string& out, int64_t value) { out += std::to_string(value); }

}  // namespace

void writeBody(http::ResponseWriter& w, int status, std::string body) {
  // Added to the text first, so body and line feed go out in one Write.
  body.push_back('\n');
  w.Headers().Set("Content-Type", "application/json");
  w.WriteHeader(status);
  (void)w.Write(body);
}

void writeResult(http::ResponseWriter& w, int status, Result<std::string> body) {
  // Nothing has been written to w yet, so the status is still free to change to 500.
  if (!body.ok()) {
    apicore::WriteError(w, 500, "encoding the answer: " + body.error().message());
    return;
  }
  writeBody(w, status, std::move(*body));
}

void writeInfo(http::ResponseWriter& w, int status, labexperiment::LabExperiment& experiment) {
  writeBody(w, status, labexperiment::ToJSON(labexperiment::View(experiment)));
}

// The pointer form of any_cast matches the exact stored type and yields null otherwise, without
// throwing. A cell holding a plain int, say, matches none of the four casts and goes to
// ostrel::CellJSON.
Status appendCell(std::string& out, const std::any& cell) {
  if (!cell.has_value()) {
    out += "null";
  } else if (const auto* i = std::any_cast<int64_t>(&cell)) {
    appendInt(out, *i);
  } else if (const auto* s = std::any_cast<std::string>(&cell)) {
    canonjson::AppendString(out, *s);
  } else if (const auto* d = std::any_cast<double>(&cell)) {
    // The encoder's status is returned as it is; this is the one branch that can fail.
    return canonjson::AppendFloat(out, *d);
  } else if (const auto* b = std::any_cast<bool>(&cell)) {
    out += *b ? "true" : "false";
  } else {
    out += ostrel::CellJSON(cell);
  }
  return {};
}

// On failure the text is left open after the last key, so a caller must drop it, as the builders
// here do by returning the error. An empty dictionary gives {}.
Status appendFields(std::string& out, const ostrel::FieldDict& fields) {
  out.push_back('{');
  bool first = true;
  for (const auto& [name, value] : fields) {
    if (!first) out.push_back(',');
    first = false;
    appendKey(out, name);
    OT_RETURN_IF_ERROR(appendCell(out, value));
  }
  out.push_back('}');
  return {};
}

Result<std::string> typesListJSON(const ostrel::EntityTypesReport& report) {
  std::string out = "{\"turn\":";
  appendInt(out, report.Turn);
  out += ",\"entities\":[";
  for (size_t i = 0; i < report.Types.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += "{\"name\":";
    canonjson::AppendString(out, report.Types[i].Name);
    out += ",\"count\":";
    appendInt(out, report.Types[i].Count);
    out.push_back('}');
  }
  out += "],\"total\":";
  appendInt(out, report.Total);
  out.push_back('}');
  return out;
}

Result<std::string> instanceListJSON(std::string_view type, const ostrel::InstancePage& page) {
  std::string out = "{\"type\":";
  // A guess to save regrowth, not a bound: 100 instances reserve 64 + 100 * 160 = 16064 bytes.
  out.reserve(64 + page.Instances.size() * 160);
  canonjson::AppendString(out, type);
  out += ",\"total\":";
  appendInt(out, page.Total);
  out += ",\"from\":";
  appendInt(out, page.From);
  out += ",\"limit\":";
  appendInt(out, page.Limit);
  out += ",\"instances\":[";
  for (size_t i = 0; i < page.Instances.size(); ++i) {
    if (i > 0) out.push_back(',');
    OT_RETURN_IF_ERROR(appendFields(out, page.Instances[i]));
  }
  out += "]}";
  return out;
}

Result<std::string> actionsJSON(std::string_view type, std::string_view id, const ostrel::EntityActionsReport& report) {
  std::string out = "{\"type\":";
  canonjson::AppendString(out, type);
  out += ",\"id\":";
  canonjson::AppendString(out, id);
  out += ",\"current_state\":";
  canonjson::AppendString(out, report.State);
  out += ",\"available_events\":[";
  for (size_t i = 0; i < report.Actions.size(); ++i) {
    const ostrel::EntityAction& action = report.Actions[i];
    if (i > 0) out.push_back(',');
    out += "{\"name\":";
    canonjson::AppendString(out, action.Name);
    out += ",\"conditions\":[";
    for (size_t c = 0; c < action.Conditions.size(); ++c) {
      const auto& cond = action.Conditions[c];
      if (c > 0) out.push_back(',');
      out += "{\"field\":";
      canonjson::AppendString(out, cond.Field);
      out += ",\"operator\":";
      canonjson::AppendString(out, cond.Operator);
      out += ",\"required\":";
      OT_RETURN_IF_ERROR(appendCell(out, cond.Required));
      out += ",\"actual\":";
      OT_RETURN_IF_ERROR(appendCell(out, cond.Actual));
      out += cond.Met ? ",\"met\":true}" : ",\"met\":false}";
    }
    // One literal closes the conditions and opens the actions, so the brackets must stay the same
    // in both variants.
    out += action.AllConditionsMet ? "],\"all_conditions_met\":true,\"actions\":["
                                   : "],\"all_conditions_met\":false,\"actions\":[";
    for (size_t a = 0; a < action.Actions.size(); ++a) {
      if (a > 0) out.push_back(',');
      out += "{\"type\":";
      canonjson::AppendString(out, action.Actions[a].Type);
      // The member is left out for an action without a state, so readers must not count on it.
      if (!action.Actions[a].State.empty()) {
        out += ",\"state\":";
        canonjson::AppendString(out, action.Actions[a].State);
      }
      out.push_back('}');
    }
    out += "]}";
  }
  out += "]}";
  return out;
}

Result<std::string> eventsJSON(const ostrel::EventPage& page) {
  std::string out = "{\"events\":[";
  out.reserve(64 + page.Events.size() * 200);
  for (size_t i = 0; i < page.Events.size(); ++i) {
    if (i > 0) out.push_back(',');
    // Each entry comes back as finished JSON, so it is added raw; escaping it would turn the
    // object into text.
    OT_ASSIGN_OR_RETURN(std::string entry, experiment::EventLogEntryJSON(page.Events[i]));
    out += entry;
  }
  out += "],\"total\":";
  appendInt(out, page.Total);
  out += ",\"from\":";
  appendInt(out, page.From);
  out += ",\"limit\":";
  appendInt(out, page.Limit);
  // Present only when true; an ordinary page carries no such member.
  if (page.NoEventLog) out += ",\"no_event_log\":true";
  out.push_back('}');
  return out;
}

Result<std::string> stepResponseJSON(const labexperiment::EventOutcome& outcome) {
  std::string out = "{\"previous_state\":";
  canonjson::AppendString(out, outcome.PreviousState);
  out += ",\"event_fired\":";
  canonjson::AppendString(out, outcome.EventFired);
  out += ",\"new_state\":";
  canonjson::AppendString(out, outcome.NewState);
  out += ",\"fields\":";
  OT_RETURN_IF_ERROR(appendFields(out, outcome.Fields));
  out += ",\"spawned_entities\":[";
  for (size_t i = 0; i < outcome.Spawned.size(); ++i) {
    if (i > 0) out.push_back(',');
    OT_RETURN_IF_ERROR(appendFields(out, outcome.Spawned[i]));
  }
  out += "],\"turn\":";
  appendInt(out, outcome.Turn);
  out += ",\"outcome\":";
  canonjson::AppendString(out, outcome.Outcome);
  out.push_back('}');
  return out;
}

}  // namespace ot::experimentapi
