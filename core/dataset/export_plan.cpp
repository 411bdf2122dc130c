/*
 * Turns a catalog listing into the parts of a table export's SQL. ExportOrder picks sort columns
 * from the names a relation has, OrderBy renders such a list as a clause, and SelectTables settles
 * which relations are exported. ExportOrder and OrderBy share one convention: the bare name rowid
 * stands for DuckDB's row identifier and stays unquoted.
 */
#include "core/dataset/export_plan.h"

#include <algorithm>
#include <set>

#include "base/printfmt/printfmt.h"
#include "core/sqlname/sqlname.h"

namespace ot::dataset {
namespace {

std::string JoinNames(const std::vector<std::string>& names, std::string_view sep) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += sep;
    out += name;
  }
  return out;
}

}  // namespace

std::vector<std::string> ExportOrder(const RelationColumns& relation) {
  auto has = [&](std::string_view name) {
    return std::find(relation.columns.begin(), relation.columns.end(), name) != relation.columns.end();
  };
  auto with_turn = [&](std::vector<std::string> columns) {
    // Sorting by turn comes first when the column exists: {"row", "col"} becomes {"turn", "row",
    // "col"}.
    if (has("turn")) columns.insert(columns.begin(), "turn");
    return columns;
  };
  // Tested before the wider keys, so a table with ID, partition and seq sorts by ID.
  if (has("ID")) return with_turn({"ID"});
  if (has("turn") && has("partition") && has("seq")) return {"turn", "partition", "seq"};
  // Rows of one entity in one turn keep their insertion order through rowid, which only tables have.
  if (relation.table && has("turn") && has("partition") && has("entity_type") && has("instance_id")) {
    return {"turn", "partition", "entity_type", "instance_id", "rowid"};
  }
  if (has("row") && has("col")) return with_turn({"row", "col"});
  if (has("node")) return with_turn({"node"});
  // A turn column is not added here.
  if (has("from") && has("to")) return {"from", "to"};
  return {};
}

std::string OrderBy(const std::vector<std::string>& columns) {
  if (columns.empty()) return "";
  std::vector<std::string> quoted;
  for (const std::string& column : columns) quoted.push_back(column == "rowid" ? column : sqlname::QuoteColumn(column));
  return " ORDER BY " + JoinNames(quoted, ", ");
}

Result<std::vector<std::string>> SelectTables(const std::vector<std::string>& all,
                                              const std::vector<std::string>& asked) {
  // Returned in the order given, not sorted.
  if (asked.empty()) return all;
  // The set drops repeats and sorts by bytes.
  std::set<std::string> selected;
  for (const std::string& name : asked) {
    if (std::find(all.begin(), all.end(), name) == all.end()) {
      return Fail(printfmt::Errorf("the dataset has no table %q; its tables are %s", name, JoinNames(all, ", ")));
    }
    selected.insert(name);
  }
  return std::vector<std::string>(selected.begin(), selected.end());
}

}  // namespace ot::dataset
