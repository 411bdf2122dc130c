// Identifiers and text literals written into DuckDB SQL.
//
//   "SELECT " + sqlname::QuoteColumn("turn") + " FROM " + sqlname::QuoteColumn("order")
//     -> SELECT turn FROM "order"
//   "ATTACH " + sqlname::SQLString("/data/bob's.duckdb")
//     -> ATTACH '/data/bob''s.duckdb'
//
// Every column, table, schema and catalog name the engine writes into SQL goes through
// QuoteColumn, every path or text literal through SQLString; outside text never reaches SQL any
// other way. Pure functions, thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace ot::sqlname {

// The name unchanged when it matches ^[A-Za-z_][A-Za-z0-9_]*$ and its lower-case form is not a
// reserved word; otherwise the name in double quotes with every double quote inside doubled.
std::string QuoteColumn(std::string_view name);

// The text as a SQL string literal: in single quotes, every single quote inside doubled.
std::string SQLString(std::string_view text);

}  // namespace ot::sqlname
