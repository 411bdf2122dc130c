/*
 * Checks path lookup and the policy against the assets really embedded in the build, so the tests
 * depend on the content of the index page and the icon. The policy test recomputes the script hash
 * from the served page, which catches a page and hash table that have drifted apart.
 */
#include "shell/studio_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/fingerprint/fingerprint.h"
#include "base/text/base64.h"

namespace ot::shell {
namespace {

TEST(StudioPageTest, PathsFallBackToTheEntryPage) {
  const std::optional<PageFile> index = PageAsset("/index.html");
  ASSERT_TRUE(index.has_value());
  EXPECT_TRUE(index->html);
  EXPECT_THAT(index->bytes, ::testing::HasSubstr("<title>Ostrel Studio</title>"));
  // "/%ff%" decodes to an invalid UTF-8 byte, which is replaced, and a bare "%" that stays;
  // "/%zz/" has no hex digits and only loses its slash. Neither names an asset.
  for (const char* path : {"/", "", "/index", "/no/such/file.js", "/%ff%", "/%zz/"}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(PageAsset(path).has_value());
    EXPECT_EQ(PageAsset(path)->key, "/index.html");
    EXPECT_EQ(PageAsset(path)->bytes, index->bytes);
  }
}

TEST(StudioPageTest, OtherFilesAreFoundByTheirDecodedPath) {
  // "%2E" is 2 * 16 + 14 = 46, a dot, and "%69" is 105, an "i".
  for (const char* path : {"/favicon.svg", "/favicon.svg/", "/favicon%2Esvg", "/fav%69con.svg"}) {
    SCOPED_TRACE(path);
    const std::optional<PageFile> icon = PageAsset(path);
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(icon->key, "/favicon.svg");
    EXPECT_FALSE(icon->html);
    EXPECT_THAT(icon->bytes, ::testing::StartsWith("<svg "));
  }
}

TEST(StudioPageTest, PolicyAllowsThePagesOwnInlineScriptOnly) {
  const std::string page = PageAsset("/index.html")->bytes;
  // The hash the build put beside the index is that of the script the page carries.
  const size_t open = page.find('>', page.find("<script"));
  // The hash covers the exact text between the tags, so whitespace and newlines must be kept.
  const std::string script = page.substr(open + 1, page.find("</script>") - open - 1);
  auto digest = fingerprint::Sha256(script);
  const std::string hash =
      "'sha256-" + text::Base64Encode(std::string_view(reinterpret_cast<const char*>(digest.data()), 32)) + "'";
  const std::string policy = ContentSecurityPolicy("/index.html", "0123456789abcdef");
  EXPECT_THAT(policy,
              ::testing::HasSubstr("script-src 'self' 'wasm-unsafe-eval' " + hash + " 'nonce-0123456789abcdef';"));
  // A 32-byte digest takes 44 Base64 characters with padding; the 8 of "'sha256-" and the closing
  // quote make 53.
  EXPECT_EQ(hash.size(), 53u);
  EXPECT_THAT(policy, ::testing::Not(::testing::HasSubstr("'unsafe-eval'")));
  EXPECT_THAT(policy, ::testing::HasSubstr("frame-ancestors 'none'"));
  // Every inline block of the page carries the nonce placeholder the server fills in.
  EXPECT_THAT(page, ::testing::Not(::testing::HasSubstr("<script>")));
  EXPECT_THAT(page, ::testing::Not(::testing::HasSubstr("<style>")));
}

}  // namespace
}  // namespace ot::shell
