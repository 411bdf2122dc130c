/*
 * Checks ValueJSON against a table of values paired with their exact expected text, mostly one row
 * per encoding rule or edge case.
 */
#include "core/duckdb/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ot::duckdb {
namespace {

TEST(ValueJSON, FollowsGoEncodingAndKeepsExactNumbers) {
  struct Case {
    Value value;
    std::string_view want;
  };
  // The struct row names "z" twice: the later value, 3, wins and "a" sorts first. In the time row,
  // -62135596800 is midnight on 0001-01-01, so three hours more prints 03:00:00.
  const Case cases[] = {
      {Value(), "null"},
      {Value(int64_t{-7}), "-7"},
      {Value(uint64_t{18446744073709551615u}), "18446744073709551615"},
      {Value(0.1), "0.1"},
      {Value(1e21), "1e+21"},
      {Value(1e20), "100000000000000000000"},
      {Value(1e-7), "1e-7"},
      {Value(0.000001), "0.000001"},
      {Value(-0.0), "-0"},
      {Value(std::numeric_limits<double>::quiet_NaN()), "null"},
      {Value(Number{"1267650600228229401496703205376"}), "1267650600228229401496703205376"},
      {Value(Number{"-0.50"}), "-0.50"},
      {Value("a\"b\\c\n<&>\x01"), R"("a\"b\\c\n\u003c\u0026\u003e\u0001")"},
      {Value("caf\xc3\xa9 \xff \xe2\x80\xa8"), "\"caf\xc3\xa9 \\ufffd \\u2028\""},
      {Value(Time{-62135596800 + 3 * 3600, 500'000'000}), R"("0001-01-01T03:00:00.5Z")"},
      {Value(StructValue{{"z", "a", "z"}, {Value(1), Value(2), Value(3)}}), R"({"a":2,"z":3})"},
      {Value(MapValue{{Value(1)}, {Value("x")}}), R"([{"key":1,"value":"x"}])"},
      {Value(List{}), "[]"},
  };
  // EXPECT_EQ carries on after a mismatch, so one run reports each failing row.
  for (const Case& c : cases) EXPECT_EQ(ValueJSON(c.value), c.want);
}

}  // namespace
}  // namespace ot::duckdb
