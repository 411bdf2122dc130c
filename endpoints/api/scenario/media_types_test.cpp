/*
 * Pins the lookup with sample names, then walks the table itself, so a new entry is checked
 * without a new case. The samples cover upper case, a name with two dots, no dot, an unknown
 * extension and a trailing dot, whose extension is just "." and matches nothing.
 */
#include "endpoints/api/scenario/media_types.h"

#include <gtest/gtest.h>

namespace ot::scenario {
namespace {

TEST(MediaTypeOf, ByTheLastExtensionWithoutRegardToCase) {
  struct Case {
    std::string_view name, want;
  };
  const Case cases[] = {
      {"chart.svg", "image/svg+xml"},
      {"CHART.SVG", "image/svg+xml"},
      {"notes.md", "text/markdown; charset=utf-8"},
      {"page.html", "text/html; charset=utf-8"},
      {"archive.tar.png", "image/png"},
      {"README", "application/octet-stream"},
      {"data.unknown", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(MediaTypeOf(c.name), c.want) << c.name;
}

TEST(MediaTypes, TextTypesCarryTheirCharset) {
  for (const MediaType& m : kMediaTypes) {
    EXPECT_TRUE(m.Extension.starts_with(".")) << m.Extension;
    if (m.Type.starts_with("text/")) {
      EXPECT_TRUE(m.Type.ends_with("; charset=utf-8")) << m.Extension;
    }
  }
}

}  // namespace
}  // namespace ot::scenario
