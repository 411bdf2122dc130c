/*
 * Runs each input through both escapers and compares the results with the expected path segment
 * and query value.
 */
#include "base/text/url_escape.h"

#include <gtest/gtest.h>

namespace ot::text {
namespace {

TEST(URLEscape, PathSegmentsAndQueryValuesCannotReshapeAURL) {
  struct Case {
    std::string_view in, path, query;
  };
  // The row with "k=v" holds the characters that a path segment keeps and a query value must
  // escape.
  const Case cases[] = {
      {"sales_2024", "sales_2024", "sales_2024"},
      {"a.b/../x?y", "a.b%2F..%2Fx%3Fy", "a.b%2F..%2Fx%3Fy"},
      {"a b", "a%20b", "a+b"},
      {"k=v&w+x:y@z$", "k=v&w+x:y@z$", "k%3Dv%26w%2Bx%3Ay%40z%24"},
      {"#;,%", "%23%3B%2C%25", "%23%3B%2C%25"},
      {"\xC3\xA9\n", "%C3%A9%0A", "%C3%A9%0A"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathEscape(c.in), c.path) << c.in;
    EXPECT_EQ(QueryEscape(c.in), c.query) << c.in;
  }
}

}  // namespace
}  // namespace ot::text
