// The provider key operations over a real local lab with the secret store's keys in memory:
// hints, trimming, vendors, the preference, environment keys and the change lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/printfmt/printfmt.h"
#include "base/canonjson/json.h"
#include "runtime/local/application/fault.h"
#include "runtime/local/application/operations_fixture_test.h"

namespace ot::application {
namespace {

using ::testing::HasSubstr;

std::string Text(const Result<canonjson::Value>& v) {
  if (!v.ok()) return "error: " + v.error().message();
  Result<std::string> text = canonjson::Encode(*v, canonjson::HTML::kKeep);
  return text.ok() ? *text : "unencodable: " + text.error().message();
}

class KeyOperationsTest : public OperationsTest {
 protected:
  // Runs a change and checks that a "keys-changed" line follows it.
  void Change(std::string_view operation, const std::string& payload) {
    const size_t before = KeyLines();
    Result<canonjson::Value> done = Run(operation, payload);
    ASSERT_TRUE(done.ok()) << operation << " " << payload << ": " << done.error().message();
    EXPECT_EQ(Text(done), "null");
    EXPECT_EQ(KeyLines(), before + 1) << operation << " " << payload;
  }
  size_t KeyLines() const {
    size_t lines = 0;
    for (const std::string& line : host.Events()) {
      lines += line == R"({"kind":"change","result":{"topics":["keys"],"type":"keys-changed"}})";
    }
    return lines;
  }
  std::string State() { return Text(Run("key.state")); }
};

TEST_F(KeyOperationsTest, NothingStoredListsEveryVendor) {
  OpenApp();
  EXPECT_EQ(State(), R"({"keys":{"anthropic":{"environment":false},"gemini":{"environment":false},)"
                     R"("openai":{"environment":false}}})");
}

TEST_F(KeyOperationsTest, SavedKeysAreTrimmedAndShownMasked) {
  OpenApp();
  struct Case {
    std::string key;   // as given
    std::string hint;  // as "key.state" shows it; empty: none saved
  };
  for (const Case& c : {Case{"12345678", "…"}, Case{"123456789", "…6789"}, Case{"  sk-openai-abcd\n", "…abcd"},
                        Case{"\t 1234567 8 \n", "…67 8"}, Case{"   ", ""}, Case{"", ""}}) {
    Change("key.set", printfmt::Sprintf(R"({"vendor":"openai","key":%q})", c.key));
    const std::string want = c.hint.empty() ? R"("openai":{"environment":false})"
                                            : printfmt::Sprintf(R"("openai":{"environment":false,"hint":"%s"})", c.hint);
    EXPECT_THAT(State(), HasSubstr(want)) << "key " << printfmt::Sprintf("%q", c.key);
  }
  // The stored text is the trimmed one.
  Change("key.set", R"({"vendor":"anthropic","key":"  sk-ant-0123456789 \n"})");
  EXPECT_EQ(secret_backend->values.size(), 1u);
  for (const auto& [account, key] : secret_backend->values) {
    EXPECT_TRUE(account.starts_with("lab/") && account.ends_with("/anthropic")) << account;
    EXPECT_EQ(key.Reveal(), "sk-ant-0123456789");
  }
}

TEST_F(KeyOperationsTest, OnlyTheThreeVendorsAreProviders) {
  OpenApp();
  for (const char* vendor : {"Anthropic", "", "github-pat", "preferred-provider"}) {
    const size_t before = KeyLines();
    Result<canonjson::Value> refused = Run("key.set", printfmt::Sprintf(R"({"vendor":%q,"key":"sk-123456789"})", vendor));
    ASSERT_FALSE(refused.ok()) << vendor;
    EXPECT_EQ(refused.error().message(), printfmt::Sprintf("secrets: %q is not a model provider", vendor));
    EXPECT_EQ(KeyLines(), before) << "a refused change is not announced";
  }
  EXPECT_TRUE(secret_backend->values.empty());
  Result<canonjson::Value> undecodable = Run("key.set", R"({"vendor":7})");
  ASSERT_FALSE(undecodable.ok());
  EXPECT_EQ(Classify(undecodable.error()).Code, kInvalidRequest);
}

TEST_F(KeyOperationsTest, APreferenceNeedsAKeyAndGoesWithItsLastOne) {
  OpenApp();
  Result<canonjson::Value> keyless = Run("key.prefer", R"({"vendor":"gemini"})");
  ASSERT_FALSE(keyless.ok());
  EXPECT_EQ(keyless.error().message(), "the preferred provider must be a model provider with a stored key");
  EXPECT_EQ(KeyLines(), 0u);

  Change("key.set", R"({"vendor":"gemini","key":"gm-0123456789"})");
  Change("key.prefer", R"({"vendor":" gemini "})");
  EXPECT_THAT(State(), HasSubstr(R"("preferred":"gemini")"));
  // A change that changes nothing is still announced.
  Change("key.prefer", R"({"vendor":"gemini"})");
  // Removing the preferred vendor's only key clears the preference.
  Change("key.set", R"({"vendor":"gemini","key":""})");
  EXPECT_THAT(State(), Not(HasSubstr("preferred")));
  // An empty preference clears it too.
  Change("key.set", R"({"vendor":"openai","key":"sk-0123456789"})");
  Change("key.prefer", R"({"vendor":"openai"})");
  Change("key.prefer", R"({"vendor":""})");
  EXPECT_THAT(State(), Not(HasSubstr("preferred")));
}

TEST_F(KeyOperationsTest, EnvironmentKeysShowAndOutliveAnEmptySet) {
  ::setenv("GEMINI_API_KEY", "gm-from-the-environment", 1);
  OpenApp();
  Result<canonjson::Value> first = Run("key.state");
  ::unsetenv("GEMINI_API_KEY");
  EXPECT_THAT(Text(first), HasSubstr(R"("gemini":{"environment":true})"));
  Change("key.set", R"({"vendor":"gemini","key":""})");
  EXPECT_THAT(State(), HasSubstr(R"("gemini":{"environment":true})"));
  Change("key.prefer", R"({"vendor":"gemini"})");
  EXPECT_THAT(State(), HasSubstr(R"("preferred":"gemini")"));
  for (const auto& [account, key] : secret_backend->values) {
    EXPECT_FALSE(account.ends_with("/gemini")) << "an environment key is never written";
  }
}

TEST_F(KeyOperationsTest, AClosedFacadeRefusesKeys) {
  OpenApp();
  ASSERT_TRUE(app->Close(ctx).ok());
  opened = false;
  for (const char* operation : {"key.state", "key.set", "key.prefer"}) {
    Result<canonjson::Value> closed = Run(operation, R"({"vendor":"openai"})");
    ASSERT_FALSE(closed.ok()) << operation;
    EXPECT_EQ(closed.error().message(), "local records are closed") << operation;
  }
}

}  // namespace
}  // namespace ot::application
