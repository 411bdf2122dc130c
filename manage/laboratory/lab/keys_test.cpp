#include "manage/laboratory/lab/lab_fixture_test.h"

#include <algorithm>

namespace ot::lab {
namespace {

class KeysTest : public LabTest {
 protected:
  void Save(std::string_view kind, const std::string& id, const secrets::CredentialKind& credential,
            std::string value) {
    ASSERT_THAT(secrets->Set(ctx, {std::string(kind), id, credential}, secrets::APIKey(std::move(value))), IsOk());
  }
  models::Lab KeyedLab(std::string_view slug, std::string_view domain, std::string key) {
    models::Lab lab = ReadyLab(slug, domain);
    Save("lab", lab.ID.String(), secrets::CredentialAnthropic, std::move(key));
    return lab;
  }
  static std::map<std::string, std::string> Flat(const models::ActorKeys& keys) {
    std::map<std::string, std::string> out;
    if (!keys.Vendors) return out;
    for (const auto& [kind, key] : *keys.Vendors) out[kind.String()] = key.Key.Reveal() + "@" + key.Level.String();
    return out;
  }
};

TEST_F(KeysTest, DomainKeysBeatTheUsersOwn) {
  KeyedLab("acme", "acme.com", "sk-domain");
  Save("user", "u-ada", secrets::CredentialOpenAI, "sk-user");
  auto keys = service->ProviderKeysFor(Member("ada@research.acme.com", "u-ada"));
  // Keys never mix: the user's OpenAI key is not added to the lab's Anthropic key.
  EXPECT_EQ(Flat(keys), (std::map<std::string, std::string>{{"anthropic", "sk-domain@domain"}}));
}

TEST_F(KeysTest, TheSubdomainLabWinsByDots) {
  KeyedLab("acme", "acme.com", "sk-root");
  models::Lab sub = KeyedLab("sub", "research.acme.com", "sk-sub");
  auto keys = service->ProviderKeysFor(Member("ada@acme.com", "u-ada"));
  EXPECT_EQ(Flat(keys), (std::map<std::string, std::string>{{"anthropic", "sk-sub@subdomain"}}));
  EXPECT_TRUE(keys.Preferred.empty());

  Save("lab", sub.ID.String(), secrets::CredentialOpenAI, "sk-sub-openai");
  ASSERT_TRUE(secrets->ChangeProviderKeys(ctx, "lab", sub.ID.String(), {.Preferred = secrets::CredentialOpenAI}).ok());
  EXPECT_EQ(service->ProviderKeysFor(Member("ada@acme.com", "u-ada")).Preferred, secrets::CredentialOpenAI);
}

TEST_F(KeysTest, LevelsForCallersOutsideTheDomain) {
  models::Lab open = ReadyLab("open", "open.org", /*is_public=*/true);
  models::UpdateLabPatch ai;
  ai.AllowPublicAIUse = true;
  open = *set.Labs->Update(ctx, open.ID, ai);
  Save("lab", open.ID.String(), secrets::CredentialGemini, "gm-public");

  auto in_lab = [&](const models::Lab& lab) { return Anonymous().WithObjects({.Lab = lab}); };
  EXPECT_EQ(Flat(service->ProviderKeysFor(in_lab(open))),
            (std::map<std::string, std::string>{{"gemini", "gm-public@lab"}}));
  ai = {};
  ai.AllowDomainAIUse = true;
  open = *set.Labs->Update(ctx, open.ID, ai);
  EXPECT_EQ(Flat(service->ProviderKeysFor(in_lab(open))),
            (std::map<std::string, std::string>{{"gemini", "gm-public@scenario_lab"}}));

  // A signed-in user of another organisation: their own keys come before public labs.
  Save("user", "u-eve", secrets::CredentialOpenAI, "sk-eve");
  EXPECT_EQ(Flat(service->ProviderKeysFor(Member("eve@evil.com", "u-eve"))),
            (std::map<std::string, std::string>{{"openai", "sk-eve@user"}}));
  // A public-suffix neighbour is another organisation.
  KeyedLab("victim", "victim.co.uk", "sk-victim");
  EXPECT_EQ(Flat(service->ProviderKeysFor(Member("a@a.co.uk", "u-a"))),
            (std::map<std::string, std::string>{{"gemini", "gm-public@lab"}}));
}

TEST_F(KeysTest, CollectionsWithoutKeysArePassedOver) {
  models::Lab acme = ReadyLab("acme", "acme.com");
  // Only a preferred provider, as a keychain may hold it.
  backend->values["lab/" + acme.ID.String() + "/preferred-provider"] = secrets::APIKey("openai");
  models::Lab broken = KeyedLab("broken", "x.acme.com", "sk-broken");
  backend->fail_reads.insert(broken.ID.String());
  Save("user", "u-ada", secrets::CredentialOpenAI, "sk-user");
  // The failing lab is read first (more dots); it was loaded when saved, so fail it afresh.
  auto fresh_secrets = *secrets::NewMemoryStore(secrets::LoadOnNeed{backend});
  Dependencies deps = Deps();
  deps.Secrets = fresh_secrets;
  auto fresh = Build(deps);
  auto keys = fresh->ProviderKeysFor(Member("ada@acme.com", "u-ada"));
  EXPECT_EQ(Flat(keys), (std::map<std::string, std::string>{{"openai", "sk-user@user"}}));
  EXPECT_THAT(Lines(), Contains(HasSubstr("provider key: reading keys; skipping the collection")));
  for (const std::string& line : Lines()) EXPECT_THAT(line, Not(HasSubstr("sk-")));

  EXPECT_FALSE(service->ProviderKeysFor(Member("nobody@none.org", "u-n")).Vendors.has_value());
}

// A secret store whose keeper is away, as the keychain is without a Secret Service: every
// read fails, and the failure says the store cannot be reached.
class UnreachableStore : public secrets::Store {
 public:
  Status Delete(const Context&, const secrets::Owner&) override { return away(); }
  Result<secrets::APIKey> Get(const Context&, const secrets::Owner&) override { return Fail(away()); }
  Status Set(const Context&, const secrets::Owner&, const secrets::APIKey&) override { return away(); }

 private:
  static Error away() {
    return Error::WithCause("keychain: no Secret Service is reachable on the session bus",
                            Error::From(secrets::ErrStoreUnreachable));
  }
};

// Keys are looked for on nearly every request: a store that is away is said once, while other
// failures of a read are still said each time (CollectionsWithoutKeysArePassedOver).
TEST_F(KeysTest, AnUnreachableSecretStoreIsLoggedOnce) {
  ReadyLab("acme", "acme.com");
  Dependencies deps = Deps();
  deps.Secrets = *secrets::NewMemoryStore(secrets::LoadOnNeed{std::make_shared<UnreachableStore>()});
  auto away = Build(deps);
  for (int request = 0; request < 3; ++request) {
    EXPECT_FALSE(away->ProviderKeysFor(Member("ada@acme.com", "u-ada")).Vendors.has_value());
  }
  const std::vector<std::string> logged = Lines();
  EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                          [](const std::string& line) {
                            return line.find("provider key: reading keys; skipping the collection") !=
                                       std::string::npos &&
                                   line.find("no Secret Service is reachable") != std::string::npos;
                          }),
            1)
      << ::testing::PrintToString(logged);
}

TEST_F(KeysTest, HintsNeverValues) {
  models::Lab acme = ReadyLab("acme", "acme.com");
  std::string id = acme.ID.String();
  lab::Lab lab = service->NewLab(acme);
  auto ada = Member("ada@acme.com", "u-ada");
  ASSERT_THAT(secrets->SetEnvironment(secrets::LabAnthropicKey(id), secrets::APIKey("sk-ant-environment")), IsOk());
  Save("lab", id, secrets::CredentialOpenAI, "12345678");
  Save("lab", id, secrets::CredentialGemini, "123456789");

  auto hints = lab.CredentialHints(ada);
  ASSERT_TRUE(hints.ok()) << hints.error().message();
  EXPECT_EQ(hints->ProviderKeys.at(secrets::CredentialAnthropic),
            (users::KeyHint{.Set = false, .Hint = "", .Environment = true}));
  EXPECT_EQ(hints->ProviderKeys.at(secrets::CredentialOpenAI),
            (users::KeyHint{.Set = true, .Hint = "…", .Environment = false}));
  EXPECT_EQ(hints->ProviderKeys.at(secrets::CredentialGemini).Hint, "…6789");
  EXPECT_EQ(hints->GitHubPAT, users::KeyHint{});

  auto listed = lab.ProviderKeys(ada);
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed->Keys.size(), 3u);
  EXPECT_EQ(listed->Keys.at(secrets::CredentialGemini).Hint, "…6789");

  // Tokens: stored trimmed, answered with a hint; white space alone deletes the saved one.
  env.clear();
  auto pat = lab.SetGitHubPAT(ada, "  ghp_abcdefghijkl \n");
  ASSERT_TRUE(pat.ok());
  EXPECT_EQ(*pat, (users::KeyHint{.Set = true, .Hint = "…ijkl", .Environment = false}));
  EXPECT_EQ(service->GitHubPAT(ctx, acme)->Reveal(), "ghp_abcdefghijkl");
  ASSERT_THAT(secrets->SetEnvironment(secrets::LabGitHubPAT(id), secrets::APIKey("ghp_env")), IsOk());
  auto cleared = lab.SetGitHubPAT(ada, " \t ");
  ASSERT_TRUE(cleared.ok());
  EXPECT_EQ(*cleared, (users::KeyHint{.Set = false, .Hint = "", .Environment = true}));
  EXPECT_EQ(backend->values.count("lab/" + id + "/github-pat"), 0u);
  EXPECT_EQ(service->GitHubPAT(ctx, acme)->Reveal(), "ghp_env");

  auto account = lab.SetGCSServiceAccount(
      ada, R"({"type":"service_account","client_email":"sync@p.iam.example","private_key":"k"})");
  ASSERT_TRUE(account.ok());
  EXPECT_EQ(account->Hint, "sync@p.iam.example");
  EXPECT_EQ(lab.CredentialHints(ada)->GCSServiceAccount.Hint, "sync@p.iam.example");
  for (std::string_view odd : {"not json", "[1,2]", R"({"client_email": 7})"}) {
    ASSERT_TRUE(lab.SetGCSServiceAccount(ada, odd).ok());
    auto odd_hints = lab.CredentialHints(ada);
    EXPECT_EQ(odd_hints->GCSServiceAccount, (users::KeyHint{.Set = true, .Hint = "", .Environment = false})) << odd;
  }

  // Members only, signed in to change.
  EXPECT_THAT(lab.CredentialHints(Member("eve@evil.com")), StatusIs("unknown lab"));
  EXPECT_THAT(lab.SetGitHubPAT(Anonymous(), "x"), StatusIs("authentication required"));
  EXPECT_THAT(lab.SetGitHubPAT(Member("eve@evil.com"), "x"), StatusIs("unknown lab"));
}

TEST_F(KeysTest, ChangeProviderKeysPublishesTheChange) {
  models::Lab acme = ReadyLab("acme", "acme.com", /*is_public=*/true);
  lab::Lab lab = service->NewLab(acme);
  EXPECT_THAT(lab.ChangeProviderKeys(Anonymous(), {}), StatusIs("authentication required"));
  EXPECT_THAT(lab.ChangeProviderKeys(Member("eve@evil.com"), {}), StatusIs("lab is read-only for this caller"));
  EXPECT_TRUE(changes.empty());

  secrets::ProviderKeysChange change;
  change.Keys[secrets::CredentialAnthropic] = secrets::APIKey("sk-ant-new-value");
  change.Preferred = secrets::CredentialAnthropic;
  auto changed = lab.ChangeProviderKeys(Member("ada@acme.com"), change);
  ASSERT_TRUE(changed.ok()) << changed.error().message();
  EXPECT_EQ(changed->Preferred, secrets::CredentialAnthropic);
  EXPECT_EQ(changed->Keys.at(secrets::CredentialAnthropic).Hint, "…alue");
  EXPECT_THAT(changes, ElementsAre(acme.ID));
}

TEST_F(KeysTest, VerifyProviderKey) {
  models::Lab acme = ReadyLab("acme", "acme.com");
  std::string id = acme.ID.String();
  lab::Lab lab = service->NewLab(acme);
  auto ada = Member("ada@acme.com");
  const ModelTable table = {{"anthropic", {{"fast", "small-model"}, {"deep", "big-model"}}}};

  EXPECT_THAT(lab.VerifyProviderKey(ctx, ada, secrets::CredentialGitHubPAT, table),
              StatusIs("provider: unknown vendor \"github-pat\""));
  auto unset = lab.VerifyProviderKey(ctx, ada, secrets::CredentialOpenAI, table);
  ASSERT_TRUE(unset.ok());
  EXPECT_EQ(unset->Outcome, "not_set");
  EXPECT_EQ(unset->Hint, "");
  EXPECT_NE(unset->CheckedAt, models::Time{});
  EXPECT_TRUE(validator->checked.empty());

  const std::string key = "sk-ant-environment-only";
  ASSERT_THAT(secrets->SetEnvironment(secrets::LabAnthropicKey(id), secrets::APIKey(key)), IsOk());
  auto valid = lab.VerifyProviderKey(ctx, ada, secrets::CredentialAnthropic, table);
  ASSERT_TRUE(valid.ok());
  EXPECT_EQ(valid->Outcome, "valid");
  EXPECT_EQ(valid->Hint, "…only");
  EXPECT_EQ(valid->Detail, "");
  EXPECT_THAT(validator->checked, ElementsAre("anthropic:" + key + ":small-model"));

  validator->answer = printfmt::Errorf("%w (key %s)", Error::From(ErrInvalidKey), key);
  auto invalid = lab.VerifyProviderKey(ctx, ada, secrets::CredentialAnthropic, table);
  EXPECT_EQ(invalid->Outcome, "invalid");
  EXPECT_EQ(invalid->Detail, "provider: the vendor rejected the API key (key …only)");
  validator->answer = Error::New("connection reset while sending " + key);
  auto unknown = lab.VerifyProviderKey(ctx, ada, secrets::CredentialAnthropic, {});
  EXPECT_EQ(unknown->Outcome, "unknown");
  EXPECT_THAT(unknown->Detail, Not(HasSubstr(key)));
  EXPECT_EQ(validator->checked.back(), "anthropic:" + key + ":");  // no model in the table

  EXPECT_THAT(lab.VerifyProviderKey(ctx, Member("eve@evil.com"), secrets::CredentialAnthropic, table),
              StatusIs("unknown lab"));
}

}  // namespace
}  // namespace ot::lab
