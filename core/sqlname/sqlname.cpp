/*
 * Decides whether a name can stand bare in SQL and quotes it if not; text literals are quoted
 * without such a test. A name stays bare when it passes both a character check and a lookup among
 * the reserved words. Names and literals share one quoting routine and differ in the quote
 * character passed to it.
 */
#include "core/sqlname/sqlname.h"

#include <algorithm>
#include <array>

namespace ot::sqlname {
namespace {

// Words that stay quoted even though they look like plain identifiers, sorted for binary search:
// the SQL standard's common reserved words and every keyword DuckDB reserves (a bare "to" or
// "array" is a syntax error), checked against the engine by a test of core/duckdb.
constexpr std::array<std::string_view, 105> kSQLReservedWords = {
    "all",
    "analyse",
    "analyze",
    "and",
    "any",
    "array",
    "as",
    "asc",
    "asymmetric",
    "between",
    "both",
    "by",
    "case",
    "cast",
    "check",
    "collate",
    "column",
    "constraint",
    "create",
    "cross",
    "current_date",
    "current_time",
    "current_timestamp",
    "default",
    "deferrable",
    "delete",
    "desc",
    "describe",
    "distinct",
    "do",
    "drop",
    "else",
    "end",
    "except",
    "exists",
    "false",
    "fetch",
    "filter",
    "for",
    "foreign",
    "from",
    "full",
    "group",
    "grouping",
    "having",
    "in",
    "initially",
    "inner",
    "insert",
    "intersect",
    "interval",
    "into",
    "is",
    "join",
    "lambda",
    "lateral",
    "leading",
    "left",
    "like",
    "limit",
    "natural",
    "not",
    "null",
    "offset",
    "on",
    "only",
    "or",
    "order",
    "outer",
    "over",
    "partition",
    "pivot",
    "pivot_longer",
    "pivot_wider",
    "placing",
    "primary",
    "qualify",
    "references",
    "returning",
    "right",
    "row",
    "rows",
    "select",
    "set",
    "show",
    "some",
    "summarize",
    "symmetric",
    "table",
    "then",
    "to",
    "trailing",
    "true",
    "union",
    "unique",
    "unpivot",
    "update",
    "user",
    "using",
    "values",
    "variadic",
    "when",
    "where",
    "window",
    "with",
};

bool IsPlainIdentifier(std::string_view name) {
  if (name.empty()) return false;
  // Plain ASCII ranges instead of std::isalpha, so the locale has no say: each byte of "é" falls
  // outside them and the name gets quoted.
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!letter(name[0])) return false;
  // begin() + 1 relies on the check for an empty name above.
  return std::all_of(name.begin() + 1, name.end(), [&](char c) { return letter(c) || digit(c); });
}

bool IsReserved(std::string_view name) {
  // Works on a lower-case copy because the list is in lower case: "Order" is looked up as "order".
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // A word out of order in the list could be missed here and left unquoted. A new word goes in its
  // byte-order place, with the array's size raised; "_" sorts before the letters, so "pivot_wider"
  // precedes "placing".
  return std::binary_search(kSQLReservedWords.begin(), kSQLReservedWords.end(), std::string_view(lower));
}

std::string Quoted(std::string_view text, char quote) {
  std::string out;
  // Room for the text and its two outer quotes; quotes inside the text may make the string grow.
  out.reserve(text.size() + 2);
  out += quote;
  for (char c : text) {
    out += c;
    // Doubling keeps an inner quote from ending the text: bob's becomes 'bob''s'. The other kind
    // of quote and backslashes pass unchanged.
    if (c == quote) out += quote;
  }
  out += quote;
  return out;
}

}  // namespace

std::string QuoteColumn(std::string_view name) {
  // The bare name keeps its own case; lowering serves the lookup alone. An empty name is not plain
  // and comes out as "".
  if (IsPlainIdentifier(name) && !IsReserved(name)) return std::string(name);
  return Quoted(name, '"');
}

std::string SQLString(std::string_view text) { return Quoted(text, '\''); }

}  // namespace ot::sqlname
