// The index and windows of snapshot tables.
#include <cctype>

#include "core/filesystem/filelayout/names.h"
#include "core/sqlname/sqlname.h"
#include "features/animation/internal.h"
#include "features/animation/sql.h"

namespace ot::animation {

namespace {

using printfmt::Sprintf;

bool EndsWith(std::string_view s, std::string_view p) {
  // The size test comes first because the subtraction would wrap around for a text shorter than
  // the suffix.
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// Turns NaN and the infinities of a float column into NULL, since the CASE has no ELSE. min and
// max then skip them, and frames carry null in their place.
std::string FiniteExpr(const SnapshotColumn& c) {
  std::string q = sqlname::QuoteColumn(c.Name);
  if (c.Type == "float") return "CASE WHEN isfinite(" + q + ") THEN " + q + " END";
  return q;
}

struct Started {
  SnapshotResult result;
  std::string table;
};

// Looks the columns up in the catalog instead of selecting from the table, so a table that does
// not exist gives zero rows and a result with Snapshotted false, not an error. The order of the
// columns fixes the cell positions in ReadIndex and the row order in ReadFrames.
ot::Result<Started> SnapshotOf(const ProjectionDataset& ds, std::string_view of) {
  Started s;
  s.result.Of = std::string(of);
  s.table = SnapshotTable(of);
  auto rows = ds.query(
      "SELECT column_name, data_type FROM duckdb_columns()\nWHERE database_name = 'dataset' AND schema_name = 'main' "
      "AND table_name = " +
      Lit(s.table) + "\nORDER BY column_index");
  if (!rows) return Fail(printfmt::Errorf("reading the columns of %s: %w", s.table, rows.error()));
  for (const auto& row : rows->Rows) {
    const std::string* name = row.size() > 0 ? CellText(row[0]) : nullptr;
    const std::string* type = row.size() > 1 ? CellText(row[1]) : nullptr;
    std::string n = name ? *name : "";
    // The turn is the key of the frames, not a value in them, so a table with no other column
    // counts as not snapshotted.
    if (n == "turn") continue;
    s.result.Columns.push_back({.Name = n, .Type = SnapshotType(type ? *type : "")});
  }
  s.result.Snapshotted = !s.result.Columns.empty();
  return s;
}

// Asks for the whole index in one row and finds its cells by position. Three fixed items come
// first, then two cells for a float column, three for an int column and none for text. With level
// and wide as int and load as float, level takes cells 3 to 5, wide 6 to 8 and load 9 and 10. Both
// loops over the columns must agree on this layout.
ot::Status ReadIndex(const ProjectionDataset& ds, const std::string& table, SnapshotResult& r) {
  const std::string source = "dataset.main." + sqlname::QuoteColumn(table);
  std::vector<std::string> list{
      "count(*)",
      "(SELECT CAST(to_json(list(turn ORDER BY turn)) AS VARCHAR) FROM (SELECT DISTINCT turn FROM " + source + "))",
      "(SELECT CAST(coalesce(max(n), 0) AS BIGINT) FROM (SELECT count(*) AS n FROM " + source + " GROUP BY turn))"};
  for (const SnapshotColumn& c : r.Columns) {
    if (c.Type == "text") continue;
    std::string f = FiniteExpr(c);
    // One list entry here holds two select items, so positions in list are not cell positions.
    list.push_back("CAST(min(" + f + ") AS DOUBLE), CAST(max(" + f + ") AS DOUBLE)");
    if (c.Type == "int") {
      std::string q = sqlname::QuoteColumn(c.Name);
      // One value above the limit is requested so that the reader can tell a full list from a cut
      // one: it drops a list longer than kMaxSnapshotDistinct.
      list.push_back(
          Sprintf("(SELECT CAST(to_json(list(v ORDER BY v)) AS VARCHAR) FROM (SELECT DISTINCT %s AS v FROM "
                  "%s WHERE %s IS NOT NULL ORDER BY v LIMIT %d))",
                  q, source, q, kMaxSnapshotDistinct + 1));
    }
  }
  std::string sql = "SELECT ";
  for (size_t i = 0; i < list.size(); ++i) sql += (i > 0 ? ",\n       " : "") + list[i];
  sql += "\nFROM " + source;
  auto rows = ds.query(sql);
  if (!rows) return printfmt::Errorf("reading the index of %s: %w", table, rows.error());
  if (rows->Rows.size() != 1)
    return Error::New(Sprintf("reading the index of %s: got %d rows, want 1", table, rows->Rows.size()));
  const auto& row = rows->Rows[0];
  auto cell = [&](size_t i) -> const std::any& {
    static const std::any null;
    return i < row.size() ? row[i] : null;
  };
  auto turns = DecodeJSONCell(cell(1));
  if (!turns) return printfmt::Errorf("reading the turns of %s: %w", table, turns.error());
  if (const auto* list_of = std::get_if<canonjson::Value::Array>(&turns->V)) {
    for (const auto& t : *list_of) {
      const double* d = std::get_if<double>(&t.V);
      if (d == nullptr) return Error::New(Sprintf("reading the turns of %s: a turn is not a number", table));
      r.Turns.push_back(static_cast<int64_t>(*d));
    }
  }
  auto max_rows = CellInt(cell(2));
  if (!max_rows) return printfmt::Errorf("reading the most rows in a turn of %s: %w", table, max_rows.error());
  r.MaxRows = *max_rows;
  size_t at = 3;
  for (SnapshotColumn& c : r.Columns) {
    if (c.Type == "text") continue;
    // A column with nothing but NULL or non-finite values has NULL here, and its Min and Max stay
    // untouched.
    if (!CellIsNull(cell(at))) c.Min = CellFloat(cell(at));
    if (!CellIsNull(cell(at + 1))) c.Max = CellFloat(cell(at + 1));
    at += 2;
    if (c.Type == "int") {
      auto values = DecodeJSONCell(cell(at++));
      if (!values) return printfmt::Errorf("reading the values of %s.%s: %w", table, c.Name, values.error());
      if (const auto* vs = std::get_if<canonjson::Value::Array>(&values->V);
          vs != nullptr && vs->size() <= static_cast<size_t>(kMaxSnapshotDistinct)) {
        for (const auto& v : *vs)
          if (const double* d = std::get_if<double>(&v.V)) c.Distinct.push_back(*d);
      }
    }
  }
  return {};
}

// Lets the database pack the rows of a turn into one JSON list, then turns that list into one
// array per column. The columns must not be empty, as the struct and its ORDER BY are built from
// them; the caller returns early in that case. Sorting by every column leaves ties only between
// identical rows.
ot::Status ReadFrames(const ProjectionDataset& ds, const std::string& table, const SnapshotWindow& w,
                      SnapshotResult& r) {
  std::string members, order;
  for (size_t i = 0; i < r.Columns.size(); ++i) {
    if (i > 0) {
      members += ", ";
      order += ", ";
    }
    members += Lit(r.Columns[i].Name) + ": " + FiniteExpr(r.Columns[i]);
    order += sqlname::QuoteColumn(r.Columns[i].Name);
  }
  // BETWEEN includes both ends, and a turn without rows yields no frame: 10 to 20 over turns 0, 5,
  // 10, 15 and 20 gives three frames.
  std::string sql = Sprintf(
      "SELECT turn, CAST(to_json(list({%s} ORDER BY %s)) AS VARCHAR)\nFROM dataset.main.%s\nWHERE turn BETWEEN %d AND "
      "%d\nGROUP BY turn\nORDER BY turn",
      members, order, sqlname::QuoteColumn(table), w.From, w.To);
  auto rows = ds.query(sql);
  if (!rows) return printfmt::Errorf("reading the frames of %s: %w", table, rows.error());
  for (const auto& row : rows->Rows) {
    if (row.size() < 2) return Error::New(Sprintf("reading a frame of %s: got %d columns, want 2", table, row.size()));
    auto turn = CellInt(row[0]);
    if (!turn) return printfmt::Errorf("reading a frame of %s: %w", table, turn.error());
    auto objects = DecodeJSONCell(row[1]);
    if (!objects) return printfmt::Errorf("reading the frame of turn %d of %s: %w", *turn, table, objects.error());
    SnapshotFrame frame{.Turn = *turn};
    const auto* list = std::get_if<canonjson::Value::Array>(&objects->V);
    for (const SnapshotColumn& c : r.Columns) {
      // Indexing creates the entry before the list is checked, so a frame has an array for every
      // column, even if it is empty.
      std::vector<canonjson::Value>& values = frame.Values[c.Name];
      if (list == nullptr) continue;
      values.reserve(list->size());
      for (const auto& o : *list) {
        const auto* obj = std::get_if<canonjson::Value::Object>(&o.V);
        auto it = obj ? obj->find(c.Name) : canonjson::Value::Object::const_iterator{};
        // A missing key still adds a default value; otherwise index i would no longer mean the
        // same row in each column's array.
        values.push_back(obj && it != obj->end() ? it->second : canonjson::Value());
      }
    }
    r.Frames.push_back(std::move(frame));
  }
  return {};
}

}  // namespace

std::string SnapshotTable(std::string_view of) {
  if (of == "environment") return "snapshot_environment";
  return "snapshot_" + filelayout::SafeTableName(of);
}

// The suffixes take in sized and unsigned integers such as BIGINT and UINTEGER, while INTERVAL
// only begins with INT and ends up as text. DECIMAL is matched by prefix because its name carries
// a precision, as in DECIMAL(5,2).
std::string SnapshotType(std::string_view data_type) {
  std::string t(data_type);
  for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (EndsWith(t, "INT") || EndsWith(t, "INTEGER")) return "int";
  if (t == "DOUBLE" || t == "FLOAT" || t == "REAL" || t.rfind("DECIMAL", 0) == 0) return "float";
  return "text";
}

ot::Result<SnapshotResult> ProjectSnapshotIndex(const ProjectionDataset& ds, const SnapshotIndex& index) {
  OT_ASSIGN_OR_RETURN(Started s, SnapshotOf(ds, index.Of));
  if (!s.result.Snapshotted) return s.result;
  OT_RETURN_IF_ERROR(ReadIndex(ds, s.table, s.result));
  return s.result;
}

ot::Result<SnapshotResult> ProjectSnapshotWindow(const ProjectionDataset& ds, const SnapshotWindow& window) {
  OT_ASSIGN_OR_RETURN(Started s, SnapshotOf(ds, window.Of));
  if (!s.result.Snapshotted) return s.result;
  // A window carries the columns' names and types only.
  OT_RETURN_IF_ERROR(ReadFrames(ds, s.table, window, s.result));
  return s.result;
}

}  // namespace ot::animation
