// The rewrite that reads VARIANT values as JSON text.
#include <string>
#include <vector>

#include "base/printfmt/printfmt.h"
#include "core/duckdb/db.h"
#include "core/sqlname/sqlname.h"

namespace ot::duckdb {
namespace {

struct resultColumn {
  std::string name;
  bool variant = false;  // the type is VARIANT or holds one somewhere inside
};

// Searches the type tree depth first and stops at the first VARIANT, so a LIST of STRUCTs with a
// VARIANT field counts as holding one. The handle passed in stays the caller's to destroy.
bool HoldsVariant(duckdb_logical_type type) {
  int id = static_cast<int>(duckdb_get_type_id(type));
  if (id == kTypeVariant) return true;
  // DuckDB hands out each child type as a new handle that the receiver must destroy. The answer is
  // kept in a local so that the handle outlives the recursion into it.
  auto child_holds = [](duckdb_logical_type child) {
    bool holds = HoldsVariant(child);
    duckdb_destroy_logical_type(&child);
    return holds;
  };
  switch (id) {
    case DUCKDB_TYPE_LIST:
      return child_holds(duckdb_list_type_child_type(type));
    case DUCKDB_TYPE_ARRAY:
      return child_holds(duckdb_array_type_child_type(type));
    case DUCKDB_TYPE_MAP:
      // The value type is fetched only when the key holds no VARIANT, so the short circuit leaves
      // no handle behind.
      return child_holds(duckdb_map_type_key_type(type)) || child_holds(duckdb_map_type_value_type(type));
    case DUCKDB_TYPE_STRUCT:
      for (idx_t i = 0; i < duckdb_struct_type_child_count(type); ++i) {
        if (child_holds(duckdb_struct_type_child_type(type, i))) return true;
      }
      return false;
    case DUCKDB_TYPE_UNION:
      for (idx_t i = 0; i < duckdb_union_type_member_count(type); ++i) {
        if (child_holds(duckdb_union_type_member_type(type, i))) return true;
      }
      return false;
    default:
      return false;
  }
}

// The result columns of a query, from preparing it; fails for anything that is not a SELECT.
Result<std::vector<resultColumn>> Describe(DB& db, const std::string& statement) {
  std::vector<resultColumn> columns;
  auto described = db.Raw([&](duckdb_connection conn) -> Status {
    duckdb_prepared_statement stmt = nullptr;
    // Destroys the statement on every return path; DuckDB wants this even after a failed prepare.
    // The member is a reference because duckdb_prepare sets stmt after the closer is built.
    struct Closer {
      duckdb_prepared_statement& stmt;
      ~Closer() { duckdb_destroy_prepare(&stmt); }
    } closer{stmt};
    if (duckdb_prepare(conn, statement.c_str(), &stmt) == DuckDBError) {
      const char* message = duckdb_prepare_error(stmt);
      return Fail(message != nullptr ? message : "preparing failed");
    }
    if (duckdb_prepared_statement_type(stmt) != DUCKDB_STATEMENT_TYPE_SELECT) return Fail("not a query");
    idx_t count = duckdb_prepared_statement_column_count(stmt);
    for (idx_t i = 0; i < count; ++i) {
      // The name is the caller's to free.
      char* name = const_cast<char*>(duckdb_prepared_statement_column_name(stmt, i));
      duckdb_logical_type type = duckdb_prepared_statement_column_logical_type(stmt, i);
      // The name is copied into a std::string here, before the buffer is freed below; a null name
      // becomes "".
      columns.push_back({name != nullptr ? name : "", HoldsVariant(type)});
      duckdb_free(name);
      duckdb_destroy_logical_type(&type);
    }
    return {};
  });
  if (!described.ok()) return Fail(described.error());
  return columns;
}

bool IsTrailing(char c) { return c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string TrimTrailing(std::string text) {
  while (!text.empty() && IsTrailing(text.back())) text.pop_back();
  return text;
}

std::string TrimSpace(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

// Wraps the query in an outer SELECT that converts the VARIANT columns and restores the names. For
// columns id and v, v a VARIANT, the items are ot_c0 AS id and the CASE text over ot_c1 AS v,
// quoting aside. If describing fails or no column holds a VARIANT, the statement comes back
// unchanged.
std::string DB::VariantsAsJSON(std::string_view statement) {
  std::string original(statement);
  auto columns = Describe(*this, original);
  if (!columns) return original;
  bool any = false;
  for (const auto& column : *columns) any = any || column.variant;
  if (!any) return original;

  std::string items, aliases;
  for (size_t i = 0; i < columns->size(); ++i) {
    // Columns are addressed by position, so duplicate names in the query can't make the outer
    // SELECT ambiguous.
    std::string alias = sqlname::QuoteColumn("ot_c" + std::to_string(i));
    if (i > 0) {
      items += ", ";
      aliases += ", ";
    }
    items += (*columns)[i].variant ? VariantJSON(alias) : alias;
    items += " AS " + sqlname::QuoteColumn((*columns)[i].name);
    aliases += alias;
  }
  const std::string head = "SELECT " + items + " FROM (\n";
  // The leading newline ends a line comment on the body's last line, which would otherwise swallow
  // the closing parenthesis.
  const std::string tail = "\n) AS ot_q(" + aliases + ")";
  std::string body = TrimTrailing(TrimSpace(statement));
  // The body is tried whole first, so a semicolon inside a string literal survives. "SELECT v FROM
  // t; -- note" fails inside the parentheses, is cut at its last semicolon and then prepares. Each
  // round shortens the body, so the loop ends.
  for (;;) {
    std::string rewritten = head + body + tail;
    if (Describe(*this, rewritten)) return rewritten;
    size_t semicolon = body.rfind(';');
    if (semicolon == std::string::npos) return original;
    body = TrimTrailing(body.substr(0, semicolon));
  }
}

std::string VariantJSON(std::string_view quoted) {
  const std::string column(quoted);
  // NULL is answered before the cast, so a SQL NULL stays NULL whatever the cast would make of it.
  // The text is pasted in twice as it stands, so it must already be quoted.
  return "CASE WHEN " + column + " IS NULL THEN NULL ELSE CAST(" + column + " AS JSON) END";
}

}  // namespace ot::duckdb
