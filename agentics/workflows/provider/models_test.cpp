#include "agentics/workflows/provider/models.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "base/fingerprint/fingerprint.h"
#include "base/testing/status_matchers.h"

namespace ot::provider {
namespace {

using namespace std::chrono_literals;
using ot::testing::IsOk;
using ot::testing::StatusIs;

class StubModel final : public Model {
 public:
  explicit StubModel(std::string id) : id_(std::move(id)) {}
  provider::Caps Caps() const override { return {.MaxTools = 8}; }
  std::string ID() const override { return id_; }
  Seq<Chunk> Stream(const Context&, const Request&) const override {
    return [](const Yield<Chunk>& yield) { yield({.Text = "hi"}, Status()); };
  }

 private:
  std::string id_;
};

TEST(VendorTest, ParsesExactNamesOnly) {
  for (std::string_view bad : {"Anthropic", " openai", "openai ", "", "claude"}) {
    EXPECT_THAT(ParseVendor(bad), StatusIs("provider: unknown vendor \"" + std::string(bad) + "\"")) << bad;
  }
  ot::Result<Vendor> gemini = ParseVendor("gemini");
  ASSERT_TRUE(gemini.ok());
  EXPECT_EQ(*gemini, VendorGemini);
}

TEST(VendorTest, RejectedKeyIsTheInvalidKeyError) {
  Error rejected = RejectedKey(VendorOpenAI, 401);
  EXPECT_EQ(rejected.message(), "provider: the vendor rejected the API key: openai answered 401");
  EXPECT_TRUE(Is(rejected, ErrInvalidKey));
}

TEST(APIKeyTest, MasksAsTheKeyStoreDoes) {
  struct Case {
    std::string secret;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{{"abcdef", "openai:\u2026"},
                                         {"abcd", "openai:\u2026"},
                                         {"12345678", "openai:\u2026"},
                                         {"sk-123456789", "openai:\u20266789"},
                                         {"", "openai:\u2026"}}) {
    APIKey key(VendorOpenAI, c.secret);
    EXPECT_EQ(key.String(), c.want) << c.secret;
    EXPECT_EQ(key.LogValue(), c.want) << c.secret;
    EXPECT_EQ(key.Reveal(), c.secret);
  }
}

TEST(CredentialsTest, OneKeyPerVendorSortedAndLoggedMasked) {
  Credentials creds = NewCredentials({APIKey(VendorOpenAI, "sk-first-000000"), APIKey(VendorAnthropic, "sk-ant-secret-9999"),
                                      APIKey(VendorOpenAI, "sk-second-1111")});
  EXPECT_EQ(creds.Vendors(), (std::vector<Vendor>{VendorAnthropic, VendorOpenAI}));
  ASSERT_TRUE(creds.Key(VendorOpenAI).has_value());
  EXPECT_EQ(creds.Key(VendorOpenAI)->Reveal(), "sk-second-1111") << "the later key of a vendor wins";
  EXPECT_FALSE(creds.Key(VendorGemini).has_value());
  EXPECT_TRUE(creds.Preferred().empty());
  Credentials preferring = creds.Prefer(VendorGemini);
  EXPECT_EQ(preferring.Preferred(), VendorGemini);
  EXPECT_TRUE(creds.Preferred().empty()) << "Prefer returns a copy";
  const std::string logged = preferring.LogValue();
  EXPECT_EQ(logged, "anthropic=anthropic:\u20269999 openai=openai:\u20261111");
  EXPECT_EQ(logged.find("secret"), std::string::npos);
}

TEST(ClientKeyTest, DigestsLengthPrefixedVendorSecretAndModel) {
  const Selector selector{.Key = APIKey(VendorOpenAI, "k;1"), .Model = "m"};
  EXPECT_EQ(ClientKey(selector), fingerprint::Sha256("6:openai;3:k;1;1:m;"));
  // Length prefixes keep a secret's bytes from passing for the model name's.
  EXPECT_NE(ClientKey({.Key = APIKey(VendorOpenAI, "ab"), .Model = "c"}),
            ClientKey({.Key = APIKey(VendorOpenAI, "a"), .Model = "bc"}));
}

struct Registry {
  std::vector<std::string> lines;
  log::Logger logger{[this](std::string_view line) { lines.emplace_back(line); }};
  Models models{&logger};
  std::atomic<int> builds{0};

  Builder Counting() {
    return [this](const APIKey& key, std::string_view model) -> ot::Result<std::shared_ptr<Model>> {
      ++builds;
      return std::make_shared<StubModel>(key.Vendor().Name + "/" + std::string(model));
    };
  }
};

TEST(ModelsTest, BuildsOncePerVendorSecretAndModel) {
  Registry r;
  r.models.RegisterVendor(VendorOpenAI, r.Counting());
  const Selector one{.Key = APIKey(VendorOpenAI, "sk-aaaaaaaaaaaa"), .Model = "m"};
  const Selector other_secret{.Key = APIKey(VendorOpenAI, "sk-bbbbbbbbbbbb"), .Model = "m"};
  auto a = r.models.Resolve(one);
  auto b = r.models.Resolve(one);
  auto c = r.models.Resolve(other_secret);
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  EXPECT_EQ(*a, *b);
  EXPECT_NE(*a, *c);
  EXPECT_EQ(r.builds, 2);
  EXPECT_EQ((*a)->ID(), "openai/m");
}

TEST(ModelsTest, RegisteringAnyVendorOrForgettingEmptiesTheCache) {
  Registry r;
  r.models.RegisterVendor(VendorOpenAI, r.Counting());
  const Selector one{.Key = APIKey(VendorOpenAI, "sk-aaaaaaaaaaaa"), .Model = "m"};
  ASSERT_TRUE(r.models.Resolve(one).ok());
  r.models.RegisterVendor(VendorGemini, r.Counting());
  ASSERT_TRUE(r.models.Resolve(one).ok());
  EXPECT_EQ(r.builds, 2);
  r.models.Forget();
  ASSERT_TRUE(r.models.Resolve(one).ok());
  EXPECT_EQ(r.builds, 3);
  EXPECT_TRUE(r.models.Registered(VendorGemini));
  EXPECT_FALSE(r.models.Registered(VendorAnthropic));
}

TEST(ModelsTest, FailuresAreNotCached) {
  Registry r;
  int calls = 0;
  r.models.RegisterVendor(VendorGemini, [&](const APIKey&, std::string_view) -> ot::Result<std::shared_ptr<Model>> {
    if (++calls == 1) return Fail(Error::New("gemini: bad options"));
    if (calls == 2) throw std::runtime_error("boom");
    return std::make_shared<StubModel>("g");
  });
  const Selector selector{.Key = APIKey(VendorGemini, "g-key-000000"), .Model = "flash"};
  EXPECT_THAT(r.models.Resolve(selector), StatusIs("gemini: bad options"));
  EXPECT_THAT(r.models.Resolve(selector), StatusIs("provider: building the gemini client for model flash: boom"));
  EXPECT_TRUE(r.models.Resolve(selector).ok()) << "the lock was released after the throw and nothing was cached";
  EXPECT_EQ(calls, 3);
}

TEST(ModelsTest, UnregisteredVendorAndMissingModelFail) {
  Registry r;
  r.models.RegisterVendor(VendorOpenAI, r.Counting());
  EXPECT_THAT(r.models.Resolve({.Key = APIKey(VendorAnthropic, "k"), .Model = "m"}),
              StatusIs(R"(provider: vendor "anthropic" is not registered)"));
  EXPECT_THAT(r.models.Resolve({.Key = APIKey(VendorOpenAI, "k"), .Model = ""}),
              StatusIs(R"(provider: no model named for vendor "openai")"));
  EXPECT_EQ(r.builds, 0);
}

TEST(ModelsTest, ConcurrentResolvesBuildOnce) {
  Registry r;
  r.models.RegisterVendor(VendorAnthropic, r.Counting());
  const Selector selector{.Key = APIKey(VendorAnthropic, "sk-ant-concurrent"), .Model = "m"};
  std::vector<std::shared_ptr<Model>> got(32);
  {
    std::vector<std::jthread> threads;
    for (size_t i = 0; i < got.size(); ++i) {
      threads.emplace_back([&, i] {
        auto model = r.models.Resolve(selector);
        if (model.ok()) got[i] = *model;
      });
    }
  }
  EXPECT_EQ(r.builds, 1);
  for (const auto& model : got) EXPECT_EQ(model, got[0]);
}

TEST(ModelsTest, LogsNameTheModelButNeverTheSecret) {
  Registry r;
  r.models.RegisterVendor(VendorOpenAI, r.Counting());
  const std::string secret = "sk-live-very-secret-4242";
  ASSERT_TRUE(r.models.Resolve({.Key = APIKey(VendorOpenAI, secret), .Model = "gpt-x"}).ok());
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_NE(r.lines[0].find("workflow provider: created model vendor=openai model=gpt-x"), std::string::npos)
      << r.lines[0];
  r.logger.Info("credentials", {{"keys", NewCredentials({APIKey(VendorOpenAI, secret)}).LogValue()}});
  for (const std::string& line : r.lines) {
    EXPECT_EQ(line.find(secret), std::string::npos) << line;
    EXPECT_EQ(line.find("very-secret"), std::string::npos) << line;
  }
}

TEST(KeyValidatorTest, DispatchesByVendorWithinADeadline) {
  std::optional<Context::Clock::time_point> deadline;
  std::string seen;
  KeyValidator validate = NewKeyValidator({
      {VendorOpenAI,
       [&](const Context& ctx, const APIKey& key, std::string_view model) -> Status {
         deadline = ctx.Deadline();
         seen = key.Reveal() + "|" + std::string(model);
         return {};
       }},
      {VendorAnthropic, [](const Context&, const APIKey&, std::string_view) -> Status { return RejectedKey(VendorAnthropic, 401); }},
      {VendorGemini,
       [](const Context& ctx, const APIKey&, std::string_view) -> Status {
         OT_RETURN_IF_ERROR(ctx.Err());
         return {};
       }},
  });
  const auto start = Context::Clock::now();
  EXPECT_THAT(validate(Context::Background(), {.Key = APIKey(VendorOpenAI, "sk-1"), .Model = "fast-one"}), IsOk());
  EXPECT_EQ(seen, "sk-1|fast-one");
  ASSERT_TRUE(deadline.has_value());
  EXPECT_GE(*deadline, start + kKeyCheckDeadline);
  EXPECT_LE(*deadline, Context::Clock::now() + kKeyCheckDeadline);

  Status refused = validate(Context::Background(), {.Key = APIKey(VendorAnthropic, "k"), .Model = "m"});
  EXPECT_THAT(refused, StatusIs("provider: the vendor rejected the API key: anthropic answered 401"));
  EXPECT_TRUE(Is(refused.error(), ErrInvalidKey));

  Context::Cancellable cancelled = Context::WithCancel(Context::Background());
  cancelled.cancel(std::nullopt);
  Status unknown = validate(cancelled.ctx, {.Key = APIKey(VendorGemini, "k"), .Model = "m"});
  EXPECT_THAT(unknown, StatusIs("provider: checking the gemini key: context canceled"));
  EXPECT_FALSE(Is(unknown.error(), ErrInvalidKey));
  EXPECT_TRUE(Is(unknown.error(), ErrCanceled));

  EXPECT_THAT(validate(Context::Background(), {.Key = APIKey(Vendor{"x"}, "k"), .Model = "m"}),
              StatusIs(R"(provider: vendor "x" has no key check)"));
}

}  // namespace
}  // namespace ot::provider
