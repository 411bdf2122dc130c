#include <regex>

#include "platform/auth/fakes_test.h"

#include "endpoints/api/scenario/repo_url.h"
#include "endpoints/api/scenario/scenario_fixture_test.h"
#include "endpoints/api/scenario/settings_responses.h"

namespace ot::scenario::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string Err(const Answer& a) { return a.json().value("error", ""); }

TEST(RepoURL, OnlyHTTPSAddressesWithAHostAndNoCredentialsPass) {
  struct Case {
    std::string url, want;  // want: empty for valid
  };
  const std::string https = "repo_url must be an https:// git URL";
  const std::string creds = "repo_url must not carry credentials; store the token as github_pat";
  const std::vector<Case> cases = {
      {"", ""},
      {"https://github.com/acme/lab.git", ""},
      {"HTTPS://GitHub.com/acme/lab.git", ""},
      {"https://git.acme.org:8443/lab", ""},
      {"git@github.com:acme/lab.git", https},
      {"ssh://git@github.com/acme/lab.git", https},
      {"/srv/git/lab.git", https},
      {"http://github.com/acme/lab.git", https},
      {"https:///nohost", https},
      {"https://user:token@github.com/acme/lab.git", creds},
      {"https://token@github.com/acme/lab.git", creds},
  };
  for (const Case& c : cases) {
    Status s = validateRepoURL(c.url);
    EXPECT_EQ(s.ok() ? "" : s.error().message(), c.want) << c.url;
  }
  EXPECT_EQ(RepoHost("https://User@GitHub.com:443/x"), "github.com");
}

TEST(BucketName, FollowsTheBucketPattern) {
  for (const std::string& ok : std::vector<std::string>{"", "abc", "my-bucket.v2", std::string(222, 'a')}) {
    EXPECT_TRUE(validateBucket(ok).ok()) << ok;
  }
  for (const std::string& bad :
       std::vector<std::string>{"gs://b", "ab", "-abc", "abc-", "ABC", "a b c", std::string(223, 'a')}) {
    EXPECT_FALSE(validateBucket(bad).ok()) << bad;
  }
}

TEST(SyncMode, OnlyTheFirstResetValueCounts) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"/labs/x/sync", 0},           {"/labs/x/sync?reset=remote", 1}, {"/labs/x/sync?reset=local", 2},
      {"/labs/x/sync?reset=REMOTE", 0}, {"/labs/x/sync?reset=", 0},   {"/labs/x/sync?reset=x&reset=remote", 0},
      {"/labs/x/sync?reset=local&reset=x", 2},
  };
  for (const auto& [target, want] : cases) EXPECT_EQ(syncMode(http::NewRequest("POST", target)), want) << target;
}

TEST(UserResponse, TheWorkbenchAndDomainComeFromTheEmail) {
  struct Case {
    std::string email, workbench, domain, root_domain;
  };
  const std::vector<Case> cases = {
      {"ada@acme.co.uk", "ada", "acme.co.uk", "acme.co.uk"},
      {"ada@lab.acme.org", "ada", "lab.acme.org", "acme.org"},
      {"odd@", "odd", "", ""},
      {"@acme.org", "u-1", "acme.org", "acme.org"},
      {"", "u-1", "", ""},
  };
  for (const Case& c : cases) {
    UserResponse got = userResponse(models::NewActor(auth::NewPrincipal("u-1", auth::TierFree, c.email)));
    EXPECT_EQ(got.Workbench, c.workbench) << c.email;
    EXPECT_EQ(got.Domain, c.domain) << c.email;
    EXPECT_EQ(got.RootDomain, c.root_domain) << c.email;
    EXPECT_TRUE(got.Authenticated);
  }
}

class LabRoutesTest : public ScenarioRoutesTest {
 protected:
  std::string Settings() const { return "/labs/" + acme.ID.String() + "/settings"; }
  Answer Patch(std::string_view token, const std::string& body) { return Call("PUT", Settings(), token, body); }
  // Deploys a herd into ada's own workbench and publishes it; the published answer.
  Answer Published(std::string_view name) {
    Answer created = Deploy(Herd(name), ada_token);
    EXPECT_EQ(created.status, 201) << created.body;
    Settle();
    Answer published = Call("POST", PathOf(created) + "/publish", ada_token);
    Settle();
    return published;
  }
};

TEST_F(LabRoutesTest, CreateLabRefusesBadBodiesBeforeTheCaller) {
  struct Case {
    std::string body;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", 400, "invalid create-lab body: json: parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
      {std::string(70'000, ' '), 400, "invalid create-lab body: http: request body too large"},
      {R"({"repo_url":"git@github.com:acme/lab.git"})", 422, "repo_url must be an https:// git URL"},
      {R"({"repo_url":"/srv/lab.git"})", 422, "repo_url must be an https:// git URL"},
      {R"({"repo_url":"https://u:secret-token@github.com/a/b.git"})", 422,
       "repo_url must not carry credentials; store the token as github_pat"},
      {R"({"bucket":"gs://b"})", 422, "bucket is not a valid bucket name"},
      {R"({"domain":"ops.example"})", 401, "authentication required"},
  };
  for (const Case& c : cases) {
    Answer got = Call("POST", "/labs", "", c.body);
    EXPECT_EQ(got.status, c.status) << c.body.substr(0, 60) << ": " << got.body;
    EXPECT_EQ(Err(got), c.error);
    EXPECT_THAT(got.body, Not(HasSubstr("secret-token")));
  }
}

TEST_F(LabRoutesTest, CreatedLabAnswersItsSettingsWithAllThreeProviders) {
  Answer got = Call("POST", "/labs", root_token,
                    R"({"domain":"ops.example","name":"Ops","repo_url":"https://github.com/ops/lab.git"})");
  ASSERT_EQ(got.status, 201) << got.body;
  auto j = got.json();
  EXPECT_EQ(j["name"], "Ops");
  EXPECT_EQ(j["repo_url"], "https://github.com/ops/lab.git");
  for (std::string_view kind : {"anthropic", "openai", "gemini"}) {
    EXPECT_EQ(j["provider_keys"][std::string(kind)]["set"], false) << kind;
  }
  EXPECT_EQ(j["sync_attached"], false);
  EXPECT_FALSE(j.contains("sync_commit"));
  // The same domain again is taken.
  EXPECT_EQ(Call("POST", "/labs", root_token, R"({"domain":"ops.example"})").status, 409);
}

TEST_F(LabRoutesTest, SettingsPatchChecksKeysBeforeTheCallerAndKeepsEarlierChanges) {
  const std::string key512(512, 'k'), key513(513, 'k');
  // Length checks come before authentication: no token at all.
  Answer too_long = Patch("", R"({"openai_api_key":")" + key513 + R"("})");
  EXPECT_EQ(too_long.status, 422);
  EXPECT_EQ(Err(too_long), "openai_api_key is implausibly long");
  Answer pat_long = Patch("", R"({"github_pat":")" + key513 + R"("})");
  EXPECT_EQ(Err(pat_long), "github_pat is implausibly long");
  EXPECT_EQ(Err(Patch("", "")), "invalid lab settings body: json: parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal");
  // 512 bytes pass the check and reach the lab, which hides itself from an anonymous caller.
  EXPECT_EQ(Patch("", R"({"openai_api_key":")" + key512 + R"("})").status, 404);

  Answer stored = Patch(ada_token, R"({"openai_api_key":")" + key512 + R"("})");
  ASSERT_EQ(stored.status, 200) << stored.body;
  EXPECT_EQ(stored.json()["provider_keys"]["openai"]["set"], true);
  EXPECT_EQ(stored.json()["provider_keys"]["openai"]["hint"], "…kkkk");
  EXPECT_THAT(stored.body, Not(HasSubstr(key512)));

  Answer refused = Patch(ada_token, R"({"name":"Acme Research","preferred_provider":"gemini"})");
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(Err(refused), "the preferred provider must be a model provider with a stored key");
  Answer read = Call("GET", Settings(), ada_token);
  EXPECT_EQ(read.json()["name"], "Acme Research");

  // An absent member keeps its value; an empty key removes the stored one.
  Answer kept = Patch(ada_token, R"({"allow_domain_ai_use":true})");
  EXPECT_EQ(kept.json()["name"], "Acme Research");
  EXPECT_EQ(kept.json()["provider_keys"]["openai"]["set"], true);
  {
    std::lock_guard lock(env_mu);
    env["OPENAI_API_KEY"] = "sk-from-environment-123456";
  }
  Answer removed = Patch(ada_token, R"({"openai_api_key":""})");
  ASSERT_EQ(removed.status, 200) << removed.body;
  EXPECT_EQ(removed.json()["provider_keys"]["openai"]["set"], false);
}

TEST_F(LabRoutesTest, OnlyAdministratorsPointTheLabElsewhereAndAMovedHostDropsTheToken) {
  EXPECT_EQ(Patch(ada_token, R"({"repo_url":"https://a.example/acme.git"})").status, 403);
  const std::string token = "ghp-secret-token-0123456789";
  Answer stored = Patch(root_token, R"({"repo_url":"https://a.example/acme.git","github_pat":")" + token + R"("})");
  ASSERT_EQ(stored.status, 200) << stored.body;
  EXPECT_EQ(stored.json()["github_pat_set"], true);
  EXPECT_THAT(stored.body, Not(HasSubstr(token)));
  // Another path on the same host keeps the token.
  EXPECT_EQ(Patch(root_token, R"({"repo_url":"https://A.example/other.git"})").json()["github_pat_set"], true);
  Answer moved = Patch(root_token, R"({"repo_url":"https://b.example/acme.git"})");
  ASSERT_EQ(moved.status, 200) << moved.body;
  EXPECT_EQ(moved.json()["github_pat_set"], false);
  // A token given with the move is kept.
  Answer with = Patch(root_token, R"({"repo_url":"https://c.example/acme.git","github_pat":")" + token + R"("})");
  EXPECT_EQ(with.json()["github_pat_set"], true);
  EXPECT_EQ(Patch(root_token, R"({"repo_url":"https://u:p@c.example/acme.git"})").status, 422);
}

TEST_F(LabRoutesTest, KeyChecksNameTheVendorBeforeTheLab) {
  const std::string unknown_lab = "/labs/" + std::string("0badc0de-0000-4000-8000-000000000001");
  Answer upper = Call("POST", unknown_lab + "/provider-keys/OpenAI/verify");
  EXPECT_EQ(upper.status, 404);
  EXPECT_EQ(Err(upper), "unknown model provider \"OpenAI\"");
  const std::string acme_keys = "/labs/" + acme.ID.String() + "/provider-keys/";
  Answer none = Call("POST", acme_keys + "gemini/verify", ada_token);
  ASSERT_EQ(none.status, 200) << none.body;
  EXPECT_EQ(none.json()["outcome"], "not_set");
  ASSERT_EQ(Patch(ada_token, R"({"gemini_api_key":"gm-0123456789abcdef"})").status, 200);
  Answer stored = Call("POST", acme_keys + "gemini/verify", ada_token);
  EXPECT_EQ(stored.json()["outcome"], "unknown");
  EXPECT_EQ(stored.json()["hint"], "…cdef");
  EXPECT_EQ(Call("POST", acme_keys + "gemini/verify", zed_token).status, 404);
}

TEST_F(LabRoutesTest, SyncOfALabWithoutRemoteOrBucketAnswersItsStateAndPutsGitFailuresInTheBody) {
  const std::string sync = "/labs/" + acme.ID.String() + "/sync";
  Answer ok = Call("POST", sync + "?reset=remote", ada_token);
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.json()["mirror"], "not_configured");
  EXPECT_EQ(ok.json()["mirror_msg"], "no bucket configured");
  EXPECT_FALSE(ok.json().contains("git_error"));

  Answer outsider = Call("POST", sync, zed_token);
  EXPECT_EQ(outsider.status, 404) << outsider.body;
  EXPECT_FALSE(outsider.json().contains("mirror"));

  ASSERT_TRUE(db_->Exec(ctx, "UPDATE labs SET content_state = 'moving' WHERE id = $1", {acme.ID.String()}).ok());
  Answer moving = Call("POST", sync, ada_token);
  ASSERT_EQ(moving.status, 200) << moving.body;
  EXPECT_EQ(moving.json()["git_error"], "laboratory content is moving, missing, or conflicting");
  EXPECT_EQ(moving.json()["mirror"], "not_configured");
  EXPECT_FALSE(moving.json().contains("mirror_msg"));
}

TEST_F(LabRoutesTest, PublishingMovesAScenarioOutOfItsOwnersWorkbenchOnce) {
  Answer created = Deploy(Herd("herd"), ada_token);
  ASSERT_EQ(created.status, 201) << created.body;
  Settle();
  Answer published = Call("POST", PathOf(created) + "/publish", ada_token);
  ASSERT_EQ(published.status, 201) << published.body;
  EXPECT_THAT(PathOf(published), HasSubstr("/acme/published/"));
  Settle();
  EXPECT_EQ(Call("GET", PathOf(created), ada_token).status, 404);

  Answer again = Deploy(Herd("herd"), ada_token);
  ASSERT_EQ(again.status, 201) << again.body;
  Settle();
  EXPECT_EQ(Call("POST", PathOf(again) + "/publish", ada_token).status, 409);

  Answer team = Deploy(Herd("team"), ada_token, Query(acme.ID.String(), acme_dev.ID.String()));
  ASSERT_EQ(team.status, 201) << team.body;
  Settle();
  Answer refused = Call("POST", PathOf(team) + "/publish", ada_token);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(Err(refused), "only a scenario in your own workbench can be published");
  EXPECT_EQ(Err(Call("POST", "/scenarios/acme/ada/nothing/publish", ada_token)), "unknown scenario: nothing");
}

TEST_F(LabRoutesTest, MovesCheckPermissionThenSlugThenTheTarget) {
  Answer first = Deploy(Herd("first"), ada_token);
  Answer second = Deploy(Herd("second"), ada_token);
  ASSERT_EQ(first.status, 201) << first.body;
  ASSERT_EQ(second.status, 201) << second.body;
  Settle();
  const std::string lab_move = "/labs/" + acme.ID.String() + "/move";
  const std::string dev_move = "/workbenches/" + acme_dev.ID.String() + "/move";
  const std::string home_move = "/workbenches/" + ada_home.ID.String() + "/move";
  const std::string first_move = PathOf(first) + "/move";
  struct Case {
    std::string path, token, body;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {lab_move, ada_token, "", 400, "invalid slug \"\": must match ^[a-z0-9]+(?:[.-][a-z0-9]+)*$ and contain at most 63 characters"},
      {lab_move, zed_token, R"({"slug":"x"})", 404, "laboratory record not found"},
      {lab_move, ada_token, R"({"slug":"admin"})", 400, "invalid lab slug \"admin\": reserved"},
      {dev_move, ada_token, R"({"slug":"team"})", 403, "scenario is read-only on this workbench"},
      {home_move, ada_token, R"({"slug":"aaaaaaaa-bbbbbbbb-cccccccc-dddddddd"})", 400,
       "invalid workbench slug \"aaaaaaaa-bbbbbbbb-cccccccc-dddddddd\": matches the guest-key route"},
      {first_move, ada_token, R"({"slug":"second"})", 409, "conflicting"},
      {first_move, zed_token, R"({"slug":"third"})", 404, "scenario acme/ada/first: laboratory record not found"},
  };
  for (const Case& c : cases) {
    Answer got = Call("POST", c.path, c.token, c.body);
    EXPECT_EQ(got.status, c.status) << c.path << " " << c.body << ": " << got.body;
    EXPECT_THAT(Err(got), HasSubstr(c.error)) << c.path << " " << c.body;
  }
  Answer same = Call("POST", first_move, ada_token, R"({"slug":"first"})");
  EXPECT_EQ(same.status, 200) << same.body;
  EXPECT_EQ(same.json()["status"], "moved");
  Answer renamed = Call("POST", first_move, ada_token, R"({"slug":"third"})");
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  EXPECT_EQ(Call("GET", "/scenarios/acme/ada/third", ada_token).status, 200);
  EXPECT_EQ(Call("GET", PathOf(first), ada_token).status, 404);
}

TEST_F(LabRoutesTest, AFailedFolderMoveIsRetriedOnlyToTheSameSlug) {
  Answer first = Deploy(Herd("first"), ada_token);
  ASSERT_EQ(first.status, 201) << first.body;
  Settle();
  // A file where the new folder must go makes the folder move fail.
  std::ofstream(fs::path(root) / "acme" / "ada" / "blocked") << "x";
  fs::create_directories(fs::path(root) / "acme" / "ada" / "blocked-dir");
  const std::string move = PathOf(first) + "/move";
  Answer failed = Call("POST", move, ada_token, R"({"slug":"blocked"})");
  EXPECT_EQ(failed.status, 400) << failed.body;
  EXPECT_THAT(failed.body, Not(HasSubstr(root)));
  Answer other = Call("POST", move, ada_token, R"({"slug":"elsewhere"})");
  EXPECT_EQ(other.status, 409) << other.body;
  fs::remove(fs::path(root) / "acme" / "ada" / "blocked");
  Answer retried = Call("POST", move, ada_token, R"({"slug":"blocked"})");
  EXPECT_EQ(retried.status, 200) << retried.body;
}

TEST_F(LabRoutesTest, GuestLinksShareOnePublishedScenarioUntilDeleted) {
  Answer published = Published("shared");
  ASSERT_EQ(published.status, 201) << published.body;
  const std::string id = published.json()["id"];
  const std::string links = "/labs/" + acme.ID.String() + "/guest-links";
  Answer a = Call("POST", links, ada_token, R"({"scenario_id":"  )" + id + R"(  "})");
  Answer b = Call("POST", links, ada_token, R"({"scenario_id":")" + id + R"("})");
  ASSERT_EQ(a.status, 201) << a.body;
  ASSERT_EQ(b.status, 201) << b.body;
  const std::regex shape("[a-z2-7]{8}-[a-z2-7]{8}-[a-z2-7]{8}-[a-z2-7]{8}");
  const std::string key_a = a.json()["key"], key_b = b.json()["key"];
  EXPECT_TRUE(std::regex_match(key_a, shape)) << key_a;
  EXPECT_NE(key_a, key_b);
  EXPECT_EQ(a.json()["scenario_id"], id);
  Answer listed = Call("GET", links, ada_token);
  ASSERT_EQ(listed.json().size(), 2u) << listed.body;
  EXPECT_EQ(listed.json()[0]["key"], key_a);

  // Anyone holding the key reads the scenario, and nothing more.
  Answer guest = Call("GET", "/guest/" + acme.ID.String() + "/" + key_a);
  ASSERT_EQ(guest.status, 200) << guest.body;
  EXPECT_EQ(guest.json()["id"], id);
  EXPECT_EQ(guest.json()["editable"], false);
  EXPECT_EQ(guest.json()["owned"], false);
  const std::string other_lab = std::string("0badc0de-0000-4000-8000-000000000001");
  EXPECT_EQ(Err(Call("GET", "/guest/" + other_lab + "/" + key_a)), "unknown guest link");
  EXPECT_EQ(Call("GET", "/guest/" + acme.ID.String() + "/" + std::string(300, 'z')).status, 404);

  EXPECT_EQ(Call("DELETE", links + "/" + key_a, ada_token).status, 204);
  EXPECT_EQ(Call("DELETE", links + "/no-such-key", ada_token).status, 204);
  EXPECT_EQ(Err(Call("GET", "/guest/" + acme.ID.String() + "/" + key_a)), "unknown guest link");
  EXPECT_EQ(Call("GET", "/guest/" + acme.ID.String() + "/" + key_b).status, 200);
}

TEST_F(LabRoutesTest, GuestLinkCreationRefusals) {
  Answer personal = Deploy(Herd("mine"), ada_token);
  ASSERT_EQ(personal.status, 201) << personal.body;
  Settle();
  const std::string mine = personal.json()["id"];
  const std::string links = "/labs/" + acme.ID.String() + "/guest-links";
  struct Case {
    std::string token, body;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", R"({"scenario_id":")" + mine + R"("})", 404, "laboratory record not found"},
      {zed_token, R"({"scenario_id":")" + mine + R"("})", 404, "laboratory record not found"},
      {ada_token, "", 400, "invalid guest link body: json: parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
      {ada_token, R"({"scenario_id":"   "})", 422, "scenario_id is required"},
      {ada_token, R"({"scenario_id":"nope"})", 422, "scenario_id must be a UUID"},
      {ada_token, R"({"scenario_id":" )" + mine + R"("})", 404, "unknown published scenario:  " + mine},
  };
  for (const Case& c : cases) {
    Answer got = Call("POST", links, c.token, c.body);
    EXPECT_EQ(got.status, c.status) << c.body << ": " << got.body;
    EXPECT_EQ(Err(got), c.error) << c.body;
  }
  // On a public lab outsiders see the lab: an anonymous one must sign in, a signed-in one is
  // no member.
  ASSERT_TRUE(db_->Exec(ctx, "UPDATE labs SET allow_public_access = true WHERE id = $1", {acme.ID.String()}).ok());
  const std::string body = R"({"scenario_id":")" + mine + R"("})";
  Answer signed_out = Call("POST", links, "", body);
  EXPECT_EQ(signed_out.status, 401) << signed_out.body;
  EXPECT_EQ(Err(signed_out), "authentication required");
  Answer outsider = Call("POST", links, zed_token, body);
  EXPECT_EQ(outsider.status, 403) << outsider.body;
  EXPECT_EQ(Call("DELETE", links + "/some-key").status, 401);
}

TEST_F(LabRoutesTest, SessionsStartFromAnIDTokenAndAlwaysEndInTheBrowser) {
  Answer unconfigured = Call("POST", "/auth/session", ada_token);
  EXPECT_EQ(unconfigured.status, 503);
  EXPECT_EQ(Err(unconfigured), "session cookies are not configured");

  auth::fakes::IDVerifierFake ids;
  ids.Add("id-token-ada", {.UserID = "u-ada", .Tier = "free", .Email = "ada@acme.org", .EmailVerified = true,
                           .AuthTime = std::chrono::time_point_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now())});
  auto verifier = std::shared_ptr<auth::IDTokenVerifier>(&ids, [](auth::IDTokenVerifier*) {});
  auto cookies = std::make_shared<auth::fakes::SessionsFake>(&ids);
  auth::Configure({auth::WithIDTokenVerifier(verifier), auth::WithSessionCookies(cookies)});
  auth::ConfigureFromEnv([](std::string_view name) {
    return name == "OT_ADMIN_TOKEN" ? std::string(registry::kOperatorToken) : std::string();
  });
  Answer without = Call("POST", "/auth/session");
  EXPECT_EQ(without.status, 401) << without.body;
  EXPECT_EQ(Err(without), "invalid token: a session starts from an ID token");
  Answer started = Call("POST", "/auth/session", "id-token-ada");
  EXPECT_EQ(started.status, 204) << started.body;
  EXPECT_THAT(started.Header("set-cookie"), ::testing::StartsWith("ot_session_test-n=cookie:id-token-ada;"));
  auth::Configure({});
  auth::ResetDefaultResolver();

  Answer ended = Call("DELETE", "/auth/session");
  EXPECT_EQ(ended.status, 204) << ended.body;
  EXPECT_EQ(ended.Count("set-cookie"), 2) << ended.headers;
  EXPECT_THAT(ended.headers, HasSubstr("ot_session_test-n=; "));
  EXPECT_THAT(ended.headers, HasSubstr("Max-Age=0"));
  EXPECT_THAT(ended.headers, HasSubstr("ot_visitor_test-n="));
}

TEST_F(LabRoutesTest, AVisitorCookieIsKeptWhenValidAndRefusedToForeignOrigins) {
  const std::string valid = "0123456789abcdef0123456789ABCDEF";
  struct Case {
    std::string name;
    std::vector<std::string> headers;
    int status;
    bool sets;
  };
  const std::vector<Case> cases = {
      {"no cookie", {}, 204, true},
      {"a valid cookie", {"Cookie: ot_visitor_test-n=" + valid}, 204, false},
      {"31 digits", {"Cookie: ot_visitor_test-n=" + valid.substr(1)}, 204, true},
      {"33 digits", {"Cookie: ot_visitor_test-n=" + valid + "0"}, 204, true},
      {"a foreign origin", {"Origin: http://evil.example"}, 403, false},
  };
  for (const Case& c : cases) {
    Answer got = Call("POST", "/auth/visitor", "", std::nullopt, c.headers);
    EXPECT_EQ(got.status, c.status) << c.name << ": " << got.body;
    EXPECT_EQ(got.Count("set-cookie"), c.sets ? 1 : 0) << c.name;
  }
  EXPECT_EQ(Err(Call("POST", "/auth/visitor", "", std::nullopt, {"Origin: http://evil.example"})),
            "origin not allowed: http://evil.example");
}

TEST_F(LabRoutesTest, TheCallerAndItsSettings) {
  Answer anon = Call("GET", "/user");
  ASSERT_EQ(anon.status, 200) << anon.body;
  auto j = anon.json();
  EXPECT_EQ(j["authenticated"], false);
  EXPECT_EQ(j["tier"], "anonymous");
  EXPECT_EQ(j["user_id"], "dev");
  EXPECT_EQ(j["owner_id"], "dev");
  EXPECT_EQ(j["workbench"], "dev");
  EXPECT_FALSE(j.contains("settings"));
  EXPECT_FALSE(j.contains("domain_not_approved"));
  EXPECT_EQ(Call("GET", "/settings").body, "{}\n");

  Answer signed_in = Call("GET", "/user", ada_token);
  EXPECT_EQ(signed_in.json()["workbench"], "ada");
  EXPECT_EQ(signed_in.json()["domain"], "acme.org");
  EXPECT_EQ(signed_in.json()["settings"]["provider_keys"].size(), 3u);

  EXPECT_EQ(Err(Call("PUT", "/user/settings", "", "")), "invalid settings body: json: parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal");
  Answer long_key = Call("PUT", "/user/settings", "", R"({"openai_api_key":")" + std::string(513, 'k') + R"("})");
  EXPECT_EQ(long_key.status, 422);
  EXPECT_EQ(Err(long_key), "openai_api_key is implausibly long");
  EXPECT_EQ(Call("PUT", "/user/settings", "", R"({"home_page":"/x"})").status, 401);
  Answer pref = Call("PUT", "/user/settings", ada_token, R"({"preferred_provider":"openai"})");
  EXPECT_EQ(pref.status, 422) << pref.body;
  EXPECT_EQ(Err(pref), "the preferred provider must be a model provider with a stored key");
  const std::string key = "sk-user-secret-0123456789";
  Answer stored = Call("PUT", "/user/settings", ada_token,
                       R"({"openai_api_key":")" + key + R"(","preferred_provider":"openai"})");
  ASSERT_EQ(stored.status, 200) << stored.body;
  EXPECT_EQ(stored.json()["preferred_provider"], "openai");
  EXPECT_THAT(stored.body, Not(HasSubstr(key)));
  Answer cleared = Call("PUT", "/user/settings", ada_token, R"({"preferred_provider":""})");
  EXPECT_FALSE(cleared.json().contains("preferred_provider")) << cleared.body;
}

}  // namespace
}  // namespace ot::scenario::testing
