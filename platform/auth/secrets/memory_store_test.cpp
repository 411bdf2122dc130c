// The in-memory secret store over a durable store with failure injection.
#include "platform/auth/secrets/memory_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/testing/status_matchers.h"

namespace ot::secrets {
namespace {

using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;
using ::testing::HasSubstr;

constexpr std::string_view kKnownKey = "sk-ant-known-secret-4242";

// A durable store in memory: records every call, fails where told to, and notes whether two
// writes of one owner ever overlap.
class DurableFake final : public Store {
 public:
  Status Delete(const Context&, const Owner& owner) override {
    Enter();
    std::lock_guard lock(mutex_);
    calls_.push_back("delete " + owner.Path());
    Status result = fail_writes_ ? Status(Error::New("durable: write refused")) : Status();
    if (result.ok()) items_.erase(owner.Path());
    Leave();
    return result;
  }
  Result<APIKey> Get(const Context&, const Owner& owner) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("get " + owner.Path());
    if (fail_gets_ > 0) {
      --fail_gets_;
      return Fail("durable: locked");
    }
    auto it = items_.find(owner.Path());
    return it == items_.end() ? APIKey() : it->second;
  }
  Status Set(const Context&, const Owner& owner, const APIKey& key) override {
    Enter();
    std::lock_guard lock(mutex_);
    calls_.push_back("set " + owner.Path());
    Status result = fail_writes_ ? Status(Error::New("durable: write refused")) : Status();
    if (result.ok()) items_[owner.Path()] = key;
    Leave();
    return result;
  }

  void Put(const std::string& path, std::string key) { items_[path] = APIKey(std::move(key)); }
  std::optional<std::string> Item(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto it = items_.find(path);
    if (it == items_.end()) return std::nullopt;
    return it->second.Reveal();
  }
  std::vector<std::string> TakeCalls() {
    std::lock_guard lock(mutex_);
    return std::exchange(calls_, {});
  }
  void FailGets(int count) { fail_gets_ = count; }
  void FailWrites(bool fail) { fail_writes_ = fail; }
  bool Overlapped() const { return overlapped_; }

 private:
  // Writers hold no lock here while they yield, so overlapping writers would be seen.
  void Enter() {
    if (in_flight_.fetch_add(1) != 0) overlapped_ = true;
    std::this_thread::yield();
  }
  void Leave() { in_flight_.fetch_sub(1); }

  std::mutex mutex_;
  std::map<std::string, APIKey> items_;
  std::vector<std::string> calls_;
  int fail_gets_ = 0;
  bool fail_writes_ = false;
  std::atomic<int> in_flight_{0};
  std::atomic<bool> overlapped_{false};
};

struct Fixture {
  std::shared_ptr<DurableFake> durable = std::make_shared<DurableFake>();
  std::shared_ptr<MemoryStore> store = *NewMemoryStore(LoadOnNeed{durable});
  const Context ctx = Context::Background();
};

Owner User(std::string id, const CredentialKind& kind) { return Owner{"user", std::move(id), kind}; }

TEST(Owner, ValidationTexts) {
  struct Case {
    Owner owner;
    const char* error;
  };
  const Case cases[] = {
      {User("u-1", CredentialAnthropic), ""},
      {User("u-1", CredentialPreferredProvider), ""},
      {LabGitHubPAT("6f1c2a3e-0b4d-4e5f-8a9b-0c1d2e3f4a5b"), ""},
      {LabGCSServiceAccount("6f1c2a3e-0b4d-4e5f-8a9b-0c1d2e3f4a5b"), ""},
      {Owner{"team", "u-1", CredentialAnthropic}, "secret store: unknown owner kind \"team\""},
      {User("", CredentialAnthropic), "secret store: invalid owner id \"\""},
      {User(".", CredentialAnthropic), "secret store: invalid owner id \".\""},
      {User("..", CredentialAnthropic), "secret store: invalid owner id \"..\""},
      {User("a/b", CredentialAnthropic), "secret store: invalid owner id \"a/b\""},
      {User("a\\b", CredentialAnthropic), "secret store: invalid owner id \"a\\\\b\""},
      {User("u-1", CredentialGitHubPAT), "secret store: credential kind \"github-pat\" is lab-only"},
      {User("u-1", CredentialGCSServiceAccount), "secret store: credential kind \"gcs-service-account\" is lab-only"},
      {User("u-1", CredentialKind("mistral")), "secret store: unknown credential kind \"mistral\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.owner.Path());
    if (std::string_view(c.error).empty()) {
      EXPECT_THAT(c.owner.Validate(), IsOk());
    } else {
      EXPECT_THAT(c.owner.Validate(), StatusIs(c.error));
    }
  }
  EXPECT_EQ(LabAnthropicKey("6f1c2a3e-0b4d-4e5f-8a9b-0c1d2e3f4a5b").Path(),
            "lab/6f1c2a3e-0b4d-4e5f-8a9b-0c1d2e3f4a5b/anthropic");
  // Validation comes before any store is touched.
  Fixture f;
  EXPECT_FALSE(f.store->Get(f.ctx, User("..", CredentialAnthropic)).ok());
  EXPECT_FALSE(f.store->Set(f.ctx, User("u-1", CredentialGitHubPAT), APIKey("x")).ok());
  EXPECT_TRUE(f.durable->TakeCalls().empty());
}

TEST(MemoryStore, Backends) {
  EXPECT_THAT(NewMemoryStore(Backend{}), StatusIs("secrets: no backend"));
  EXPECT_THAT(NewMemoryStore(LoadOnNeed{}), StatusIs("secrets: LoadOnNeed has no Store"));
  auto forgetful = NewMemoryStore(NoBackend{});
  ASSERT_THAT(forgetful, IsOk());
  const Context ctx = Context::Background();
  EXPECT_THAT((*forgetful)->Set(ctx, User("u-1", CredentialOpenAI), APIKey("sk-one")), IsOk());
  EXPECT_EQ((*forgetful)->Get(ctx, User("u-1", CredentialOpenAI))->Reveal(), "sk-one");
}

TEST(MemoryStore, SavedKeysWinOverEnvironmentKeys) {
  Fixture f;
  f.durable->Put("user/u-1/anthropic", "sk-saved");
  const Owner owner = User("u-1", CredentialAnthropic);
  ASSERT_THAT(f.store->SetEnvironment(owner, APIKey("sk-env")), IsOk());
  EXPECT_TRUE(f.durable->TakeCalls().empty()) << "environment keys are never stored or loaded for";
  auto held = f.store->HeldKey(f.ctx, owner);
  ASSERT_THAT(held, IsOk());
  EXPECT_EQ(held->Saved.Reveal(), "sk-saved");
  EXPECT_EQ(held->Environment.Reveal(), "sk-env");
  EXPECT_EQ(f.store->Get(f.ctx, owner)->Reveal(), "sk-saved");
  // The owner's kinds were read once, in order.
  EXPECT_EQ(f.durable->TakeCalls(),
            (std::vector<std::string>{"get user/u-1/anthropic", "get user/u-1/openai", "get user/u-1/gemini",
                                      "get user/u-1/preferred-provider"}));
  ASSERT_THAT(f.store->Delete(f.ctx, owner), IsOk());
  EXPECT_EQ(f.store->Get(f.ctx, owner)->Reveal(), "sk-env");
  EXPECT_EQ(f.durable->Item("user/u-1/anthropic"), std::nullopt);
  EXPECT_EQ(f.durable->TakeCalls(), std::vector<std::string>{"delete user/u-1/anthropic"});
  // Set stores what it is given, blanks included.
  ASSERT_THAT(f.store->Set(f.ctx, owner, APIKey("  sk-spaced \n")), IsOk());
  EXPECT_EQ(f.durable->Item("user/u-1/anthropic"), "  sk-spaced \n");
}

TEST(MemoryStore, FailuresLeaveMemoryAsItWas) {
  Fixture f;
  const Owner owner = User("u-2", CredentialGemini);
  f.durable->FailGets(1);
  EXPECT_THAT(f.store->Get(f.ctx, owner), StatusIs("durable: locked"));
  f.durable->Put("user/u-2/gemini", "sk-gem-late");
  // Still unloaded: the next call reads again.
  EXPECT_EQ(f.store->Get(f.ctx, owner)->Reveal(), "sk-gem-late");

  f.durable->FailWrites(true);
  EXPECT_THAT(f.store->Set(f.ctx, owner, APIKey("sk-refused")), StatusIs("durable: write refused"));
  EXPECT_EQ(f.store->Get(f.ctx, owner)->Reveal(), "sk-gem-late");
  ProviderKeysChange change;
  change.Keys[CredentialGemini] = APIKey("sk-refused-too");
  EXPECT_THAT(f.store->ChangeProviderKeys(f.ctx, "user", "u-2", change), StatusIs("durable: write refused"));
  EXPECT_EQ(f.store->Get(f.ctx, owner)->Reveal(), "sk-gem-late");
}

TEST(MemoryStore, ChangeProviderKeys) {
  Fixture f;
  const Context& ctx = f.ctx;
  {
    ProviderKeysChange change;
    change.Keys[CredentialGitHubPAT] = APIKey("ghp-x");
    EXPECT_THAT(f.store->ChangeProviderKeys(ctx, "user", "u-3", change),
                StatusIs("secrets: \"github-pat\" is not a model provider"));
  }
  {
    ProviderKeysChange change;
    change.Preferred = CredentialOpenAI;
    auto refused = f.store->ChangeProviderKeys(ctx, "user", "u-3", change);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(Is(refused.error(), ErrInvalidPreference));
  }
  f.durable->TakeCalls();  // the load
  EXPECT_THAT(f.store->ChangeProviderKeys(ctx, "lab/x", "u-3", {}),
              StatusIs("secret store: unknown owner kind \"lab/x\""));
  EXPECT_TRUE(f.durable->TakeCalls().empty()) << "a refused change writes nothing";

  // Keys are trimmed; the preference may name them.
  ProviderKeysChange change;
  change.Keys[CredentialAnthropic] = APIKey("  sk-ant-trim-me \t");
  change.Preferred = CredentialKind(" anthropic ");
  auto view = f.store->ChangeProviderKeys(ctx, "user", "u-3", change);
  ASSERT_THAT(view, IsOk());
  EXPECT_EQ(view->Keys.at(CredentialAnthropic).Saved.Reveal(), "sk-ant-trim-me");
  EXPECT_EQ(view->Preferred, CredentialAnthropic);
  EXPECT_EQ(f.durable->Item("user/u-3/anthropic"), "sk-ant-trim-me");
  EXPECT_EQ(f.durable->Item("user/u-3/preferred-provider"), "anthropic");

  // A provider whose only key comes from the environment may be preferred.
  ASSERT_THAT(f.store->SetEnvironment(User("u-3", CredentialGemini), APIKey("sk-gem-env")), IsOk());
  ProviderKeysChange prefer_gemini;
  prefer_gemini.Preferred = CredentialGemini;
  ASSERT_THAT(f.store->ChangeProviderKeys(ctx, "user", "u-3", prefer_gemini), IsOk());
  EXPECT_EQ(f.durable->Item("user/u-3/gemini"), std::nullopt);

  // Removing the preferred provider's last key clears the preference and deletes it.
  ProviderKeysChange back;
  back.Preferred = CredentialAnthropic;
  ASSERT_THAT(f.store->ChangeProviderKeys(ctx, "user", "u-3", back), IsOk());
  ProviderKeysChange remove;
  remove.Keys[CredentialAnthropic] = APIKey("");
  auto after = f.store->ChangeProviderKeys(ctx, "user", "u-3", remove);
  ASSERT_THAT(after, IsOk());
  EXPECT_FALSE(after->Keys.contains(CredentialAnthropic));
  EXPECT_EQ(after->Preferred, CredentialKind());
  EXPECT_EQ(f.durable->Item("user/u-3/anthropic"), std::nullopt);
  EXPECT_EQ(f.durable->Item("user/u-3/preferred-provider"), std::nullopt);
  auto reread = f.store->GetProviderKeys(ctx, "user", "u-3");
  ASSERT_THAT(reread, IsOk());
  EXPECT_EQ(reread->Keys.size(), 1u);
  EXPECT_EQ(reread->Keys.at(CredentialGemini).Environment.Reveal(), "sk-gem-env");
}

TEST(MemoryStore, WritersOfOneOwnerNeverInterleave) {
  Fixture f;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        if (t % 2 == 0) {
          EXPECT_THAT(f.store->Set(f.ctx, User("u-4", CredentialOpenAI), APIKey("sk-" + std::to_string(i))), IsOk());
        } else {
          ProviderKeysChange change;
          change.Keys[CredentialAnthropic] = APIKey("sk-a" + std::to_string(i));
          change.Keys[CredentialGemini] = APIKey(i % 3 == 0 ? "" : "sk-g");
          change.Preferred = CredentialAnthropic;
          EXPECT_THAT(f.store->ChangeProviderKeys(f.ctx, "user", "u-4", change), IsOk());
        }
        (void)f.store->GetProviderKeys(f.ctx, "user", "u-4");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(f.durable->Overlapped());
}

TEST(MemoryStore, NoErrorTextCarriesTheKey) {
  Fixture f;
  std::vector<std::string> texts;
  auto note = [&](const Status& s) {
    if (!s.ok()) texts.push_back(s.error().message());
  };
  const Owner owner = User("u-5", CredentialAnthropic);
  f.durable->FailWrites(true);
  note(f.store->Set(f.ctx, owner, APIKey(std::string(kKnownKey))));
  ProviderKeysChange change;
  change.Keys[CredentialAnthropic] = APIKey(std::string(kKnownKey));
  change.Keys[CredentialGitHubPAT] = APIKey(std::string(kKnownKey));
  note(f.store->ChangeProviderKeys(f.ctx, "user", "u-5", change).error());
  change.Keys.erase(CredentialGitHubPAT);
  change.Preferred = CredentialKind("gemini");
  note(f.store->ChangeProviderKeys(f.ctx, "user", "u-5", change).error());
  change.Preferred.reset();
  note(f.store->ChangeProviderKeys(f.ctx, "user", "u-5", change).error());
  ASSERT_EQ(texts.size(), 4u);
  // Compared without printing: a failure must not put the key into the test's output either.
  for (const std::string& text : texts) EXPECT_TRUE(text.find(kKnownKey) == std::string::npos) << "a key leaked";
  EXPECT_EQ(::testing::PrintToString(APIKey(std::string(kKnownKey))), "\u20264242");
}

}  // namespace
}  // namespace ot::secrets
