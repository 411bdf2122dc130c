#include "shell/studio_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ot::shell {
namespace {

TEST(StudioPageTest, PathsFallBackToTheEntryPage) {
  const std::optional<std::string> index = PageAsset("/index.html");
  ASSERT_TRUE(index.has_value());
  EXPECT_THAT(*index, ::testing::HasSubstr("<title>Ostrel Studio</title>"));
  for (const char* path : {"/", "", "/index", "/no/such/file.js"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(PageAsset(path), index);
  }
}

TEST(StudioPageTest, PolicyAllowsOnlyTheNoncedInlineCode) {
  const std::string policy = ContentSecurityPolicy("0123456789abcdef");
  EXPECT_THAT(policy, ::testing::HasSubstr("script-src 'self' 'wasm-unsafe-eval' 'nonce-0123456789abcdef';"));
  EXPECT_THAT(policy, ::testing::Not(::testing::HasSubstr("'unsafe-eval'")));
  EXPECT_THAT(policy, ::testing::HasSubstr("frame-ancestors 'none'"));
  // Every inline block of the page carries the nonce placeholder the server fills in.
  const std::string page = *PageAsset("/index.html");
  EXPECT_THAT(page, ::testing::Not(::testing::HasSubstr("<script>")));
  EXPECT_THAT(page, ::testing::Not(::testing::HasSubstr("<style>")));
}

}  // namespace
}  // namespace ot::shell
