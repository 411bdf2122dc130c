#include "agentics/workflows/provider/vendor_bases.h"

#include <gtest/gtest.h>

#include <map>

#include "agentics/workflows/provider/fake_vendor_test.h"
#include "base/testing/status_matchers.h"

namespace ot::provider {
namespace {

using ot::testing::IsOk;
using ot::testing::StatusIs;

EnvLookup Env(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(VendorBasesTest, AcceptsHTTPSAndLoopbackOnly) {
  ot::Result<VendorBases> bases = VendorBasesFrom(Env({{"ANTHROPIC_BASE_URL", "https://gateway.example/anthropic/"},
                                                       {"OPENAI_BASE_URL", "http://127.0.0.1:8080"},
                                                       {"GOOGLE_GEMINI_BASE_URL", "http://[::1]:9/g"}}));
  ASSERT_TRUE(bases.ok()) << bases.error().message();
  EXPECT_EQ(bases->Anthropic, "https://gateway.example/anthropic");
  EXPECT_EQ(bases->OpenAI, "http://127.0.0.1:8080");
  EXPECT_EQ(bases->Gemini, "http://[::1]:9/g");
  EXPECT_TRUE(VendorBasesFrom(Env({})).ok());
  for (std::string_view bad : {"http://gateway.example", "http://127.0.0.1.evil.example", "ftp://x", "https://",
                               "http://localhost.example:80"}) {
    EXPECT_THAT(VendorBasesFrom(Env({{"OPENAI_BASE_URL", std::string(bad)}})),
                StatusIs(::testing::HasSubstr("provider: OPENAI_BASE_URL must be an https:// address")))
        << bad;
  }
}

TEST(KeyValidatorOverVendorsTest, ChecksEachVendorAtItsAddress) {
  const std::string key = "shared-test-key-0123456789";
  testing::FakeVendor anthropic("x-api-key", key), openai("authorization", key), gemini("x-goog-api-key", key);
  for (testing::FakeVendor* fake : {&anthropic, &openai, &gemini}) fake->Answer(200, "{}");
  KeyValidator validate = NewKeyValidator(std::make_shared<StreamClient>(),
                                          {.Anthropic = anthropic.Base(), .OpenAI = openai.Base(), .Gemini = gemini.Base()});
  for (const Vendor& vendor : {VendorAnthropic, VendorOpenAI, VendorGemini}) {
    EXPECT_THAT(validate(Context::Background(), {.Key = APIKey(vendor, key), .Model = "m"}), IsOk()) << vendor.Name;
    Status refused = validate(Context::Background(), {.Key = APIKey(vendor, "wrong-key-000000000"), .Model = "m"});
    EXPECT_TRUE(!refused.ok() && Is(refused.error(), ErrInvalidKey)) << vendor.Name;
  }
  EXPECT_EQ(anthropic.Requests().size(), 2u);
  EXPECT_EQ(openai.Requests().size(), 2u);
  EXPECT_EQ(gemini.Requests().size(), 2u);

  std::string gone;
  {
    testing::FakeVendor closed("authorization", key);
    gone = closed.Base();
  }
  KeyValidator unreachable = NewKeyValidator(std::make_shared<StreamClient>(), {.OpenAI = gone});
  EXPECT_THAT(unreachable(Context::Background(), {.Key = APIKey(VendorOpenAI, key), .Model = "m"}),
              StatusIs("provider: checking the openai key: Couldn't connect to server"));
}

}  // namespace
}  // namespace ot::provider
