/*
 * Checks that a key's text comes out only through Reveal. The static asserts rule out silent
 * conversions at compile time, the table test compares each printer with the same masked text, and
 * the rest covers WithoutKey and the names and order of the credential kinds.
 */
#include "platform/auth/secrets/secrets.h"

#include <gtest/gtest.h>

#include <sstream>
#include <type_traits>

namespace ot::secrets {
namespace {

// Key texts reach a plain text only through Reveal.
static_assert(!std::is_convertible_v<APIKey, std::string>);
static_assert(!std::is_convertible_v<APIKey, std::string_view>);
static_assert(!std::is_convertible_v<std::string, APIKey>);

TEST(APIKey, PrintsOnlyMasked) {
  struct Case {
    std::string key;
    std::string printed;
  };
  // The rows sit on both sides of the eight-byte limit: "12345678" shows none of its digits, one
  // byte more shows the last four.
  const Case cases[] = {
      {"", ""},
      {"a", "\u2026"},
      {"12345678", "\u2026"},
      {"123456789", "\u20266789"},
      {"sk-live-0123456789abcd", "\u2026abcd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const APIKey key(c.key);
    EXPECT_EQ(key.String(), c.printed);
    EXPECT_EQ(key.LogValue(), c.printed);
    std::ostringstream streamed;
    streamed << key;
    EXPECT_EQ(streamed.str(), c.printed);
    EXPECT_EQ(::testing::PrintToString(key), c.printed);
    EXPECT_EQ(key.Reveal(), c.key);
    EXPECT_EQ(key.Set(), !c.key.empty());
  }
}

TEST(WithoutKey, MasksEveryQuoteOfTheKey) {
  const std::string key = "sk-live-0123456789abcd";
  EXPECT_EQ(WithoutKey("bad key " + key + ", retry " + key + "!", key), "bad key \u2026abcd, retry \u2026abcd!");
  EXPECT_EQ(WithoutKey("short k1 k1", "k1"), "short \u2026 \u2026");
  // An empty key would match at every position, so the text must come back as it is.
  EXPECT_EQ(WithoutKey("nothing here", ""), "nothing here");
}

TEST(CredentialKind, ProvidersInTheirFixedOrder) {
  ASSERT_EQ(ModelProviderCredentials.size(), 3u);
  EXPECT_EQ(ModelProviderCredentials[0].String(), "anthropic");
  EXPECT_EQ(ModelProviderCredentials[1].String(), "openai");
  EXPECT_EQ(ModelProviderCredentials[2].String(), "gemini");
  EXPECT_EQ(CredentialPreferredProvider.String(), "preferred-provider");
  EXPECT_EQ(CredentialGitHubPAT.String(), "github-pat");
  EXPECT_EQ(CredentialGCSServiceAccount.String(), "gcs-service-account");
}

}  // namespace
}  // namespace ot::secrets
