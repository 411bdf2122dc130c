#include "base/csv/csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ot::csv {
namespace {

using Records = std::vector<std::vector<std::string>>;

Records All(const CsvRecords& records) {
  Records out;
  for (size_t r = 0; r < records.size(); ++r) {
    std::vector<std::string> fields;
    for (size_t c = 0; c < records.width(); ++c) fields.emplace_back(records.Field(r, c));
    out.push_back(std::move(fields));
  }
  return out;
}

TEST(ParseCsv, ReadsRecords) {
  struct Case {
    std::string text;
    Records want;
  };
  const Case cases[] = {
      {"", {}},
      {"a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
      // No final line end; "\r\n" ends lines; a lone "\r" at the very end is a line end too.
      {"a,b\r\n1,2", {{"a", "b"}, {"1", "2"}}},
      {"a,b\n1,2\r", {{"a", "b"}, {"1", "2"}}},
      // Leading white space is dropped, trailing kept; an empty line is skipped.
      {"  a,\tb \n\n\r\n 1 , 2\n", {{"a", "b "}, {"1 ", "2"}}},
      // Quotes hold commas, doubled quotes and line breaks ("\r\n" inside reads as "\n").
      {"a,b\n\"x,y\",\"say \"\"hi\"\"\"\n\"l1\r\nl2\",3\n", {{"a", "b"}, {"x,y", "say \"hi\""}, {"l1\nl2", "3"}}},
      // White space before an opening quote is dropped; a trailing comma is an empty field.
      {"a,b\n \"q\",\n", {{"a", "b"}, {"q", ""}}},
      // A line of spaces is one empty field, not a blank line.
      {"a\n   \nb\n", {{"a"}, {""}, {"b"}}},
      // Carriage returns alone end lines (inside quotes they read as "\n").
      {"a,b\r1,2\r\r\"l1\rl2\",3\r", {{"a", "b"}, {"1", "2"}, {"l1\nl2", "3"}}},
  };
  for (const Case& c : cases) {
    Result<CsvRecords> got = ParseCsv(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().message();
    EXPECT_EQ(All(*got), c.want) << c.text;
  }
}

TEST(ParseCsv, KeepsLeadingSpaceWhenAsked) {
  struct Case {
    std::string text;
    Records want;
  };
  const Case cases[] = {
      {" a,\tb \n 1 , 2\n", {{" a", "\tb "}, {" 1 ", " 2"}}},
      // A line of spaces is a record whose one field is those spaces.
      {"a\n   \nb\n", {{"a"}, {"   "}, {"b"}}},
  };
  for (const Case& c : cases) {
    Result<CsvRecords> got = ParseCsv(c.text, LeadingSpace::kKeep);
    ASSERT_TRUE(got) << c.text << ": " << got.error().message();
    EXPECT_EQ(All(*got), c.want) << c.text;
  }
  // A quote after kept spaces opens nothing: it is a bare quote.
  Result<CsvRecords> quoted = ParseCsv("a\n \"q\"\n", LeadingSpace::kKeep);
  ASSERT_FALSE(quoted);
  EXPECT_EQ(quoted.error().message(), "line 2, column 2: bare \" in a field that is not quoted");
}

TEST(ParseCsv, FaultsNameTheirLine) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"a,b\n1,2,3\n", "line 2: record has 3 fields, but the first record has 2"},
      // Line numbers count physical lines: blank lines and breaks inside quotes included.
      {"a,b\n\n\"x\ny\",1\n2\n", "line 5: record has 1 fields, but the first record has 2"},
      {"a,b\r\r\"x\ry\",1\r2\r", "line 5: record has 1 fields, but the first record has 2"},
      {"a,b\n1,x\"y\n", "line 2, column 4: bare \" in a field that is not quoted"},
      {"a\n\"x\"y\n", "line 2, column 4: \"y\" after a closing quote; a quote inside a quoted field is written twice"},
      {"a\n\"open\n\n", "line 2: the quoted field opened here is never closed"},
  };
  for (const Case& c : cases) {
    Result<CsvRecords> got = ParseCsv(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().message(), c.want) << c.text;
  }
}

}  // namespace
}  // namespace ot::csv
