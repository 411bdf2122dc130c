#include "core/experiment/event_pages.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "base/context/context.h"
#include "base/printfmt/printfmt.h"
#include "base/canonjson/json.h"
#include "base/text/utf8.h"
#include "core/duckdb/value.h"
#include "core/engine/model/timing.h"
#include "core/experiment/dataset_reads.h"
#include "core/experiment/errors.h"
#include "core/experiment/run_dataset.h"

namespace ot::experiment {
namespace {

canonjson::Value fromJSON(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::boolean:
      return canonjson::Value(j.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return canonjson::Value(j.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
      const uint64_t u = j.get<uint64_t>();
      if (u <= static_cast<uint64_t>(INT64_MAX)) return canonjson::Value(static_cast<int64_t>(u));
      return canonjson::Value(static_cast<double>(u));
    }
    case nlohmann::json::value_t::number_float:
      return canonjson::Value(j.get<double>());
    case nlohmann::json::value_t::string:
      return canonjson::Value(j.get<std::string>());
    case nlohmann::json::value_t::array: {
      canonjson::Value::Array a;
      for (const auto& e : j) a.push_back(fromJSON(e));
      return canonjson::Value(std::move(a));
    }
    case nlohmann::json::value_t::object: {
      canonjson::Value::Object o;
      for (const auto& [k, v] : j.items()) o[k] = fromJSON(v);
      return canonjson::Value(std::move(o));
    }
    default:
      return canonjson::Value();
  }
}

// The default text of a value read back, for messages.
std::string valueText(const std::any& v) {
  if (!v.has_value()) return "<nil>";
  if (const auto* i = std::any_cast<int64_t>(&v)) return std::to_string(*i);
  if (const auto* d = std::any_cast<double>(&v)) return printfmt::Sprintf("%v", *d);
  if (const auto* b = std::any_cast<bool>(&v)) return *b ? "true" : "false";
  if (const auto* s = std::any_cast<std::string>(&v)) return text::ToValidUTF8(*s);
  if (const auto* t = std::any_cast<duckdb::Time>(&v)) {
    return model::FormatRFC3339(
        model::TimePoint{.Seconds = std::chrono::sys_seconds(std::chrono::seconds(t->seconds))});
  }
  return "?";
}

// The first decoding failure of one row.
struct rowDecoder {
  std::optional<std::string> failure{};

  void fail(const std::any& v) {
    if (!failure) failure = printfmt::Sprintf("unexpected value %s (%s)", valueText(v), TypeName(v));
  }
  void integer(const std::any& v, int64_t& out) {
    if (!v.has_value()) return;
    if (const auto* i = std::any_cast<int64_t>(&v)) {
      out = *i;
      return;
    }
    fail(v);
  }
  void text(const std::any& v, std::string& out) {
    if (!v.has_value()) return;
    if (const auto* s = std::any_cast<std::string>(&v)) {
      out = *s;
      return;
    }
    fail(v);
  }
  // A JSON object text; an empty text or null decodes nothing.
  std::optional<nlohmann::json> object(const std::any& v) {
    std::string s;
    text(v, s);
    if (s.empty()) return std::nullopt;
    nlohmann::json j = nlohmann::json::parse(text::ToValidUTF8(s), nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded() || !(j.is_object() || j.is_null())) {
      if (!failure) failure = printfmt::Sprintf("unexpected value %s (string): not a JSON object", text::ToValidUTF8(s));
      return std::nullopt;
    }
    if (j.is_null()) return std::nullopt;
    return j;
  }
};

std::string orderSQL(EventOrder order) {
  if (order == NewestFirst) return "turn DESC, \"partition\" DESC, seq DESC";
  return "turn, \"partition\", seq";
}

ot::Status readDatasetEventRows(const model::DatasetQuery& query, const model::Config& cfg, const sqlWhere& where,
                                EventOrder order, EventPage& page) {
  const Context ctx = Context::Background();
  OT_ASSIGN_OR_RETURN(model::DatasetRows counted,
                      query(ctx, 0, "SELECT count(*) FROM event_log WHERE " + where.cond, where.args));
  const std::any first = counted.Rows.empty() || counted.Rows[0].empty() ? std::any() : counted.Rows[0][0];
  const auto* total = std::any_cast<int64_t>(&first);
  if (total == nullptr) return Fail(printfmt::Errorf("counting the event log: got %s", TypeName(first)));
  page.Total = *total;
  std::vector<std::any> args = where.args;
  args.emplace_back(page.Limit);
  args.emplace_back(page.From);
  const std::string sql =
      "SELECT turn, \"partition\", seq, timestamp, entity_type, instance_id, action_type,\n"
      "\toperator, event_name, message_name, from_state, to_state,\n"
      "\tCAST(CAST(fields AS JSON) AS VARCHAR) AS fields, CAST(to_json(reference_ids) AS VARCHAR) AS reference_ids,\n"
      "\ttarget_entity_type, target_instance_id\n"
      "FROM event_log WHERE " +
      where.cond + " ORDER BY " + orderSQL(order) + " LIMIT ? OFFSET ?";
  OT_ASSIGN_OR_RETURN(model::DatasetRows rows, query(ctx, 0, sql, args));
  for (const auto& row : rows.Rows) {
    OT_ASSIGN_OR_RETURN(telemetry::EventLogEntry e, eventEntry(cfg, row));
    page.Events.push_back(std::move(e));
  }
  return {};
}

}  // namespace

static Result<telemetry::EventLogEntry> decodeEventEntry(const model::Config& cfg, const std::vector<std::any>& row);

Result<telemetry::EventLogEntry> eventEntry(const model::Config& cfg, const std::vector<std::any>& row) {
  try {
    return decodeEventEntry(cfg, row);
  } catch (const std::exception& e) {
    // The JSON library throws on what the checks above let through; the row fails alone.
    return Fail(printfmt::Errorf("decoding an event log row: %s", text::ToValidUTF8(e.what())));
  }
}

static Result<telemetry::EventLogEntry> decodeEventEntry(const model::Config& cfg, const std::vector<std::any>& row) {
  if (row.size() < 16) return Fail(printfmt::Errorf("decoding an event log row: %d values, want 16", row.size()));
  telemetry::EventLogEntry e;
  rowDecoder d;
  int64_t seq = 0;
  d.integer(row[0], e.Turn);
  d.integer(row[1], e.Partition);
  d.integer(row[2], seq);
  e.Seq = static_cast<uint64_t>(seq);
  if (row[3].has_value()) {
    if (const auto* t = std::any_cast<duckdb::Time>(&row[3])) {
      e.Timestamp = formatDatasetTime(cfg, t->seconds);
    } else {
      d.fail(row[3]);
    }
  }
  std::string* texts[] = {&e.EntityType, &e.InstanceID,  &e.ActionType, &e.Operator,
                          &e.EventName,  &e.MessageName, &e.FromState,  &e.ToState};
  for (size_t i = 0; i < 8; ++i) d.text(row[4 + i], *texts[i]);
  if (auto fields = d.object(row[12])) {
    for (const auto& [k, v] : fields->items()) e.Fields[k] = fromJSON(v);
  }
  if (auto refs = d.object(row[13])) {
    for (const auto& [k, v] : refs->items()) {
      if (v.is_string()) {
        e.ReferenceIDs[k] = v.get<std::string>();
      } else if (!d.failure) {
        d.failure = printfmt::Sprintf("unexpected value %s (a reference id that is no text)", v.dump());
      }
    }
  }
  d.text(row[14], e.TargetEntityType);
  d.text(row[15], e.TargetInstanceID);
  if (d.failure) return Fail(printfmt::Errorf("decoding an event log row: %s", *d.failure));
  return e;
}

Result<EventPage> readEventSession(const model::Config& cfg, int64_t from, int64_t limit, EventOrder order,
                                   const EventFilters& filters, const ReadSession& session) {
  OT_ASSIGN_OR_RETURN(sqlWhere where, compileEventFilters(cfg, filters));
  EventPage page;
  std::tie(page.From, page.Limit) = pageWindow(from, limit);
  OT_RETURN_IF_ERROR(session([&](const model::DatasetQuery& query) -> ot::Status {
    OT_ASSIGN_OR_RETURN(model::DatasetRows found,
                        query(Context::Background(), 0,
                              "SELECT count(*) FROM duckdb_tables() WHERE database_name = current_database() AND "
                              "schema_name = 'main' AND table_name = ?",
                              {std::string("event_log")}));
    if (found.Rows.empty() || found.Rows[0].empty()) {
      page.NoEventLog = true;
      return {};
    }
    if (const auto* n = std::any_cast<int64_t>(&found.Rows[0][0]); n != nullptr && *n == 0) {
      page.NoEventLog = true;
      return {};
    }
    return readDatasetEventRows(query, cfg, where, order, page);
  }));
  return page;
}

}  // namespace ot::experiment

namespace ot::experiment {

Result<std::string> EventLogEntryJSON(const telemetry::EventLogEntry& e) {
  std::string out = "{\"partition\":" + std::to_string(e.Partition) + ",\"turn\":" + std::to_string(e.Turn) +
                    ",\"seq\":" + std::to_string(e.Seq);
  auto text = [&out](std::string_view key, const std::string& value, bool omit_empty) {
    if (omit_empty && value.empty()) return;
    out += ",\"" + std::string(key) + "\":";
    canonjson::AppendString(out, value);
  };
  text("timestamp", e.Timestamp, true);
  text("entity_type", e.EntityType, false);
  text("instance_id", e.InstanceID, false);
  text("action_type", e.ActionType, false);
  text("operator", e.Operator, true);
  text("event_name", e.EventName, true);
  text("message_name", e.MessageName, true);
  text("from_state", e.FromState, true);
  text("to_state", e.ToState, true);
  if (!e.Fields.empty()) {
    out += ",\"fields\":";
    OT_RETURN_IF_ERROR(canonjson::AppendObject(e.Fields, out));
  }
  if (!e.ReferenceIDs.empty()) {
    canonjson::Value::Object refs;
    for (const auto& [k, v] : e.ReferenceIDs) refs[k] = canonjson::Value(v);
    out += ",\"reference_ids\":";
    OT_RETURN_IF_ERROR(canonjson::AppendObject(refs, out));
  }
  text("target_entity_type", e.TargetEntityType, true);
  text("target_instance_id", e.TargetInstanceID, true);
  return out + "}";
}

Result<EventOrder> ParseEventOrder(std::string_view text) {
  if (text.empty() || text == "oldest") return OldestFirst;
  if (text == "newest") return NewestFirst;
  return Fail(printfmt::Errorf("%w: unknown event log order %q (want %q or %q)", Error::From(ErrInvalidFilter), text,
                            "oldest", "newest"));
}

Result<EventPage> readEventPage(const ReadSession& session, const model::Config& cfg, int64_t from, int64_t limit,
                                EventOrder order, const EventFilters& filters) {
  const ReadSession wrapped = [&session](const DatasetReader& reader) -> ot::Status {
    ot::Status s = session(reader);
    if (!s.ok()) return printfmt::Errorf("reading the event log: %w", s.error());
    return s;
  };
  return readEventSession(cfg, from, limit, order, filters, wrapped);
}

}  // namespace ot::experiment
