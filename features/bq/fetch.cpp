// Describing a dataset's tables and sampling their rows through the shared client.
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/printfmt/printfmt.h"
#include "features/bq/bq.h"
#include "features/bq/client.h"

namespace ot::bq {
namespace {

constexpr int kMaxTables = 30;
constexpr int kMaxSampleRows = 5;
constexpr size_t kMaxParallelTables = 8;

// The one client of the process (`svc`) and the settings it is made with, under `svcMu`.
std::mutex svcMu;
std::shared_ptr<const Client> svc;
Settings settings;

// The shared client, made on first use. Making it may reach the metadata server, so the lock
// is not held meanwhile; of two callers that race, the first client stored wins.
Result<std::shared_ptr<const Client>> newService(const Context& ctx, Settings& used) {
  {
    std::lock_guard lock(svcMu);
    used = settings;
    if (svc) return svc;
  }
  auto credentials =
      cloudauth::DefaultCredentials(ctx, used.Credentials, {std::string(cloudauth::kBigQueryScope)}, used.Auth);
  if (!credentials) return Fail(printfmt::Errorf("bq: create service: %w", credentials.error()));
  auto made = std::make_shared<const Client>(used.BaseURL, std::move(*credentials));
  std::lock_guard lock(svcMu);
  if (!svc) svc = std::move(made);
  return svc;
}

std::string Text(const nlohmann::json& object, const char* key) {
  return object.is_object() && object.contains(key) && object[key].is_string() ? object[key].get<std::string>()
                                                                                 : std::string();
}

// The table's top-level columns; nested columns of records are not expanded.
std::vector<Field> Columns(const nlohmann::json& table) {
  std::vector<Field> fields;
  if (!table.contains("schema") || !table["schema"].is_object()) return fields;
  const nlohmann::json& list = table["schema"].value("fields", nlohmann::json::array());
  if (!list.is_array()) return fields;
  for (const nlohmann::json& column : list) {
    Field f{.Name = Text(column, "name"), .Type = Text(column, "type"), .Mode = Text(column, "mode"),
            .Description = Text(column, "description")};
    if (f.Mode.empty()) f.Mode = "NULLABLE";
    fields.push_back(std::move(f));
  }
  return fields;
}

std::string TableName(const nlohmann::json& table, std::string_view fallback) {
  if (table.contains("tableReference")) {
    std::string id = Text(table["tableReference"], "tableId");
    if (!id.empty()) return id;
  }
  return std::string(fallback);
}

// A cell as text: a plain value as the warehouse wrote it, a record or list as its JSON text.
std::string CellText(const nlohmann::json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

std::vector<std::map<std::string, std::string>> SampleRows(const nlohmann::json& data, const std::vector<Field>& fields) {
  std::vector<std::map<std::string, std::string>> rows;
  if (!data.contains("rows") || !data["rows"].is_array()) return rows;
  for (const nlohmann::json& row : data["rows"]) {
    if (!row.is_object() || !row.contains("f") || !row["f"].is_array()) continue;
    std::map<std::string, std::string> out;
    const nlohmann::json& cells = row["f"];
    for (size_t i = 0; i < cells.size() && i < fields.size(); ++i) {
      if (!cells[i].is_object() || !cells[i].contains("v") || cells[i]["v"].is_null()) continue;
      out[fields[i].Name] = CellText(cells[i]["v"]);
    }
    rows.push_back(std::move(out));
  }
  return rows;
}

Table fetchTable(const Context& ctx, const Client& client, std::string_view project, std::string_view dataset,
                 const std::string& name) {
  Table table{.Name = name};
  auto meta = client.GetTable(ctx, project, dataset, name);
  if (!meta) return table;
  table.Fields = Columns(*meta);
  auto data = client.ListRows(ctx, project, dataset, name, kMaxSampleRows);
  if (data) table.SampleRows = SampleRows(*data, table.Fields);
  return table;
}

}  // namespace

void Configure(Settings next) {
  std::lock_guard lock(svcMu);
  settings = std::move(next);
  svc = nullptr;
}

Result<Dataset> FetchSchema(const Context& parent, std::string_view project, std::string_view dataset) {
  Settings used;
  OT_ASSIGN_OR_RETURN(std::shared_ptr<const Client> client, newService(parent, used));
  auto [ctx, cancel] = Context::WithTimeout(parent, used.Deadline);
  auto listed = client->ListTables(ctx, project, dataset, kMaxTables);
  if (!listed) return Fail(printfmt::Errorf("bq: list tables in %s.%s: %w", project, dataset, listed.error()));
  Dataset out{.Project = std::string(project), .Dataset = std::string(dataset)};
  const nlohmann::json& tables = listed->value("tables", nlohmann::json::array());
  if (!tables.is_array()) return out;
  for (size_t i = 0; i < tables.size() && i < static_cast<size_t>(kMaxTables); ++i) {
    const std::string id = TableName(tables[i], "");
    if (id.empty()) continue;
    auto meta = client->GetTable(ctx, project, dataset, id);
    if (!meta) continue;
    out.Tables.push_back({.Name = TableName(*meta, id), .Fields = Columns(*meta)});
  }
  return out;
}

Result<std::vector<Table>> FetchTableRows(const Context& parent, std::string_view project, std::string_view dataset,
                                          const std::vector<std::string>& names) {
  Settings used;
  OT_ASSIGN_OR_RETURN(std::shared_ptr<const Client> client, newService(parent, used));
  auto [ctx, cancel] = Context::WithTimeout(parent, used.Deadline);
  std::vector<Table> out(names.size());
  for (size_t i = 0; i < names.size(); ++i) out[i].Name = names[i];
  // Workers take the next index until none is left; each writes only its own slot, and all are
  // joined before the list is returned, cancelled or not.
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < names.size(); i = next++) {
      try {
        out[i] = fetchTable(ctx, *client, project, dataset, names[i]);
      } catch (...) {
        out[i] = Table{.Name = names[i]};  // a table that cannot be read stays bare
      }
    }
  };
  std::vector<std::thread> workers;
  const size_t count = std::min(kMaxParallelTables, names.size());
  try {
    for (size_t w = 0; w < count; ++w) workers.emplace_back(work);
  } catch (const std::system_error&) {
    work();  // no thread could be started: this one takes what is left
  }
  for (std::thread& t : workers) t.join();
  return out;
}

}  // namespace ot::bq
