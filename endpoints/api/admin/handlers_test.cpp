// The administration routes over the real registry on a fresh PostgreSQL database, served in
// process through the request core's middleware with bearer tokens of the token store.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include "endpoints/api/admin/handlers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "base/http/recorder.h"
#include "endpoints/api/apicore/registry.h"
#include "manage/laboratory/registry/registry_fixture_test.h"
#include "platform/auth/tokens.h"

namespace ot::admin {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Each test gets a started registry, a route group and two callers: u-ada with a pro token and
// u-root with an admin token. Requests go through Call, which runs the middleware and the mux
// without a socket.
class AdminRoutesTest : public registry::RegistryTest {
 protected:
  void SetUp() override {
    registry::RegistryTest::SetUp();
    reg = Make();
    ASSERT_NE(reg, nullptr);
    // Set before Start, and shared with the route group, so that Logged() can be searched for what
    // a request wrote.
    reg->SetLogger(&logger);
    ASSERT_TRUE(reg->Start(ctx).ok());
    core = std::make_unique<apicore::Core>(apicore::AdaptRegistry(reg), "test", apicore::Origins{}, &quiet);
    // No deploy targets and no log lister: nothing here reaches outside the machine.
    group = std::make_unique<Handlers>(
        *core, &logger, std::make_shared<const server::Ops>("1.0.0", "", "", std::vector<server::DeployTarget>{}, nullptr));
    ASSERT_TRUE(group->RegisterRoutes(mux).ok());
    // The middleware is what turns the bearer token into the caller the handlers read; calling the
    // mux directly would leave them without one.
    served = core->Middleware([this](http::ResponseWriter& w, const http::Request& r) { mux.ServeHTTP(w, r); });
    User("u-ada");
    User("u-root");
    ada_token = Token("u-ada", "ada@acme.org", "pro");
    root_token = Token("u-root", "root@ops.example", "admin");
  }
  // The group goes before the core, which has to outlive it, and both go before the base fixture
  // takes down the registry's surroundings. The mux still holds pointers to the group after this,
  // so nothing may be served from here on.
  void TearDown() override {
    group.reset();
    core.reset();
    registry::RegistryTest::TearDown();
  }
  // Writes straight to the token store instead of asking the route, so the first admin token does
  // not need an admin to exist. EXPECT is used because ASSERT cannot return from a function with a
  // value; after a failure the empty string acts as "no token" in Call.
  std::string Token(std::string_view uid, std::string_view email, std::string_view tier) {
    auto made = auth::CreateToken(ctx, set.Tokens.get(), uid, email, tier, "test");
    EXPECT_TRUE(made.ok()) << uid;
    return made.value_or("");
  }
  struct Answer {
    int status = 0;
    std::string body, content_type, nosniff, cache;
    // The third argument turns exceptions off: a body that is not JSON, such as a plain-text
    // refusal, gives a discarded value instead of throwing here.
    nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
  };
  Answer Call(std::string method, std::string target, std::string_view token = "", std::string body = "") {
    http::Request r = http::NewRequest(std::move(method), std::move(target), std::move(body));
    r.Headers.Set("Host", "127.0.0.1:8080");
    // An empty token sends no Authorization header at all, which is how the tests play an
    // anonymous caller.
    if (!token.empty()) r.Headers.Set("Authorization", "Bearer " + std::string(token));
    http::Recorder rec;
    served(rec, r);
    return {.status = rec.Code(),
            .body = rec.Body(),
            .content_type = rec.SentHeaders().Get("Content-Type"),
            .nosniff = rec.SentHeaders().Get("X-Content-Type-Options"),
            .cache = rec.SentHeaders().Get("Cache-Control")};
  }

  // Swallows the core's own lines, keeping them out of what Logged() returns. It is declared
  // before the core, which holds its address, and so is destroyed after it.
  log::Logger quiet{[](std::string_view) {}};
  std::unique_ptr<apicore::Core> core;
  std::unique_ptr<Handlers> group;
  http::Mux mux;
  http::Handler served;
  std::string ada_token, root_token;
};

// A row without a token that still gets 400 proves the input check runs first; the same route with
// valid input then gives 401 without a token and 403 with the pro one. The token routes show both
// forms, plain text for bad input and JSON for a refused caller.
TEST_F(AdminRoutesTest, InputsAreCheckedBeforeTheCallerThenTheTier) {
  struct Case {
    std::string method, target, token, body;
    int status;
    std::string answer;
  };
  // 70,000 characters exceed the body limit of 64 KiB, which is 65,536. Spaces after a JSON value
  // are legal, so the padded settings body would decode if it were shorter: its length alone gets
  // it refused.
  const std::string big(70'000, ' ');
  const std::vector<Case> cases = {
      {"PUT", "/admin/settings", "", "", 400, "{\"error\":\"invalid request body\"}\n"},
      {"PUT", "/admin/settings", "", "{}", 400, "{\"error\":\"uid is required\"}\n"},
      {"PUT", "/admin/settings", "", R"({"uid":"u1"})", 400, "{\"error\":\"tier is required\"}\n"},
      {"PUT", "/admin/settings", "", R"({"uid":"u1","tier":"pro"})" + big, 400,
       "{\"error\":\"invalid request body\"}\n"},
      {"PUT", "/admin/settings", "", R"({"uid":"u1","tier":"pro"})", 401,
       "{\"error\":\"authentication required\"}\n"},
      {"PUT", "/admin/settings", ada_token, R"({"uid":"u1","tier":"pro"})", 403, "{\"error\":\"insufficient tier\"}\n"},
      {"POST", "/admin/tokens", "", "", 400, "invalid request body\n"},
      {"POST", "/admin/tokens", "", "{\"user_id\":\"u-ada\"," + big + "}", 400, "invalid request body\n"},
      {"POST", "/admin/tokens", "", "{}", 400, "user_id is required\n"},
      {"GET", "/admin/tokens", "", "", 400, "user query parameter is required\n"},
      {"GET", "/admin/tokens?user=u-ada", "", "", 401, "{\"error\":\"authentication required\"}\n"},
      {"POST", "/admin/reset-presets", ada_token, "", 403, "{\"error\":\"insufficient tier\"}\n"},
      {"POST", "/admin/cleanup-dev", "", "", 401, "{\"error\":\"authentication required\"}\n"},
      {"GET", "/admin/settings", ada_token, "", 403, "{\"error\":\"insufficient tier\"}\n"},
      {"GET", "/admin/runtime", ada_token, "", 403, "{\"error\":\"insufficient tier\"}\n"},
      {"GET", "/admin/deploy", ada_token, "", 403, "{\"error\":\"insufficient tier\"}\n"},
      {"GET", "/admin/errors", "", "", 401, "{\"error\":\"authentication required\"}\n"},
      {"GET", "/admin/errors?window=2h&limit=x", "", "", 400,
       "{\"error\":\"invalid limit: parsing \\\"x\\\": invalid syntax\"}\n"},
      {"GET", "/admin/errors?limit=99999999999999999999", "", "", 400,
       "{\"error\":\"invalid limit: parsing \\\"99999999999999999999\\\": value out of range\"}\n"},
  };
  for (const Case& c : cases) {
    Answer got = Call(c.method, c.target, c.token, c.body);
    // Only the first 40 characters of the body are printed, or a failing row would dump the 70,000
    // spaces.
    EXPECT_EQ(got.status, c.status) << c.method << " " << c.target << " " << c.body.substr(0, 40);
    EXPECT_EQ(got.body, c.answer) << c.method << " " << c.target << " " << c.body.substr(0, 40);
  }
}

TEST_F(AdminRoutesTest, SmallRoutesAnswerTheirShapes) {
  // The list is empty although u-root holds an admin token: the tier carried by a token does not
  // by itself put its user among the administrators listed.
  EXPECT_EQ(Call("GET", "/admin/settings", root_token).body, "{\"admins\":[]}\n");
  EXPECT_EQ(Call("POST", "/admin/cleanup-dev", root_token).body, "{\"deleted\":0,\"status\":\"ok\"}\n");
  EXPECT_EQ(Call("POST", "/admin/reset-presets", root_token).body, "{\"status\":\"ok\"}\n");
  Answer runtime = Call("GET", "/admin/runtime", root_token);
  ASSERT_EQ(runtime.status, 200) << runtime.body;
  EXPECT_EQ(runtime.json()["experiments_live"], 0);
  // Whole seconds with the fraction dropped, counted from the operations object that SetUp built,
  // so this reads 0 while less than a second has passed.
  EXPECT_EQ(runtime.json()["uptime_s"], 0);
  // Without an identity platform a tier cannot be set: logged with the user, answered plainly.
  Answer tier = Call("PUT", "/admin/settings", root_token, R"({"uid":"u-ada","tier":"pro"})");
  EXPECT_EQ(tier.status, 500);
  EXPECT_EQ(tier.body, "{\"error\":\"internal error\"}\n");
  // The client saw only "internal error"; the user and the cause have to be found in the log, with
  // the uid ahead of the error.
  EXPECT_THAT(Logged(), ::testing::Contains(HasSubstr("update admin settings uid=u-ada err=")));
}

TEST_F(AdminRoutesTest, DeployAndErrorViewsOnTheDesktop) {
  Answer deploy = Call("GET", "/admin/deploy", root_token);
  EXPECT_EQ(deploy.status, 200);
  // The version is the one SetUp passed in. With no targets there is nothing to compare it with,
  // so drift is false.
  EXPECT_EQ(deploy.body, "{\"self_version\":\"1.0.0\",\"targets\":[],\"drift\":false}\n");
  // Both parameters parse, and the negative limit is let through by the handler. Lacking a log
  // lister is a normal state and not a failure: the answer is 200 with available false and a
  // reason.
  Answer errors = Call("GET", "/admin/errors?window=90m&limit=-3", root_token);
  EXPECT_EQ(errors.status, 200);
  EXPECT_EQ(errors.json()["available"], false);
  EXPECT_EQ(errors.json()["reason"], "log access not configured (no project or application credentials)");
  EXPECT_EQ(errors.json()["entries"], nlohmann::json::array());
  // The key is left out altogether, not sent as an empty string, so clients should test for its
  // presence.
  EXPECT_FALSE(errors.json().contains("console_url"));
  // A window that does not parse is refused before the caller is looked at.
  Answer bad = Call("GET", "/admin/errors?window=soon");
  EXPECT_EQ(bad.status, 400);
  EXPECT_THAT(bad.json()["error"].get<std::string>(), ::testing::StartsWith("invalid window: "));
  // Checks that some reason from the duration parser follows the prefix, without pinning its
  // wording.
  EXPECT_GT(bad.json()["error"].get<std::string>().size(), std::string("invalid window: ").size());
}

TEST_F(AdminRoutesTest, TokensAreShownOnceAndStopAtTheirRevocation) {
  // "gold" is no known tier, yet the token is made; the listing below shows it was stored with the
  // tier "anonymous", so a bad tier grants nothing.
  Answer created = Call("POST", "/admin/tokens", root_token, R"({"user_id":"u-ada","tier":"gold","label":"ci"})");
  ASSERT_EQ(created.status, 201) << created.body;
  EXPECT_EQ(created.cache, "no-store");
  auto j = created.json();
  // Exactly two keys, message and token: the answer does not carry the token's id, which has to be
  // looked up in the listing.
  ASSERT_EQ(j.size(), 2u) << created.body;
  EXPECT_EQ(j["message"], "This token will not be shown again. Store it securely.");
  const std::string token = j["token"];
  // Three characters of prefix, "ot_", and 64 after it.
  EXPECT_EQ(token.size(), 67u);
  EXPECT_EQ(token.substr(0, 3), "ot_");

  Answer listed = Call("GET", "/admin/tokens?user=u-ada", root_token);
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_THAT(listed.body, Not(HasSubstr(token)));
  // Searched for again without its prefix, since a listing that dropped "ot_" but kept the rest
  // would pass the check above and still give the secret away.
  EXPECT_THAT(listed.body, Not(HasSubstr(token.substr(3))));
  nlohmann::json mine;
  const nlohmann::json entries = listed.json();
  // The user also has the token made by SetUp, so the label picks out the new one. If none
  // matches, `mine` stays null and the assertion after the loop stops the test.
  for (const auto& entry : entries) {
    if (entry["label"] == "ci") mine = entry;
  }
  ASSERT_FALSE(mine.is_null()) << listed.body;
  EXPECT_EQ(mine["tier"], "anonymous");
  // The zero time means the token has not been revoked; the key is present either way.
  EXPECT_EQ(mine["revoked_at"], "0001-01-01T00:00:00Z");
  // Listing an unknown user's tokens gives an empty array, whereas creating one for an unknown
  // user gives 404 further down.
  EXPECT_EQ(Call("GET", "/admin/tokens?user=nobody", root_token).body, "[]\n");

  // The new token is a bearer credential until it is revoked.
  // It authenticates (an unknown bearer would be anonymous: 401), but not as an admin.
  EXPECT_EQ(Call("GET", "/admin/settings", token).status, 403);
  const std::string id = mine["id"];
  EXPECT_EQ(Call("DELETE", "/admin/tokens/" + id, root_token).status, 204);
  // Sent twice on purpose: revoking a token already revoked succeeds again, so a client may repeat
  // the request after a lost answer. Only an id that was never issued gives 404.
  EXPECT_EQ(Call("DELETE", "/admin/tokens/" + id, root_token).status, 204);
  Answer unknown = Call("DELETE", "/admin/tokens/0123456789abcdef", root_token);
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "token not found\n");
  EXPECT_EQ(unknown.content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(unknown.nosniff, "nosniff");

  // The body has neither tier nor label; both are optional, so the request gets as far as the user
  // lookup.
  Answer nobody = Call("POST", "/admin/tokens", root_token, R"({"user_id":"u-nobody"})");
  EXPECT_EQ(nobody.status, 404) << nobody.body;
  EXPECT_EQ(nobody.body, "unknown user: u-nobody\n");

  Answer admin_token = Call("POST", "/admin/tokens", root_token, R"({"user_id":"u-root","tier":"admin"})");
  ASSERT_EQ(admin_token.status, 201) << admin_token.body;
  const std::string minted = admin_token.json()["token"];
  EXPECT_EQ(Call("GET", "/admin/settings", minted).status, 200);
  const nlohmann::json root_tokens = Call("GET", "/admin/tokens?user=u-root", root_token).json();
  for (const auto& entry : root_tokens) {
    // The empty label matches the token just made, whose body gave none. SetUp's token for u-root
    // is an admin one too and must be passed over, because it authorizes these very calls.
    if (entry["tier"] == "admin" && entry["label"] == "") {
      ASSERT_EQ(Call("DELETE", "/admin/tokens/" + entry["id"].get<std::string>(), root_token).status, 204);
    }
  }
  // The same call gave 200 before the revocation. It is 401 and not 403, as a revoked token no
  // longer identifies anyone.
  EXPECT_EQ(Call("GET", "/admin/settings", minted).status, 401);
}

// Without an identity platform, reading and editing stored users works, while what needs the
// platform fails in two ways: setting a tier or creating a user is a 500, and a password reset
// says 503 with its reason.
TEST_F(AdminRoutesTest, UsersWithoutAnIdentityPlatform) {
  struct Case {
    std::string method, target, token, body;
    int status;
    std::string error;  // the answer's "error", empty for none
  };
  const std::vector<Case> cases = {
      {"GET", "/admin/users/u-none", root_token, "", 404, "user not found: u-none"},
      {"PUT", "/admin/users/u-none", root_token, "{}", 404, "user not found: u-none"},
      {"PUT", "/admin/users/u-ada", "", R"({"tier":"gold"})", 400, "unknown tier \"gold\""},
      {"PUT", "/admin/users/u-ada", "", "", 400, "invalid request body"},
      {"PUT", "/admin/users/u-ada/tier", "", std::string(70'000, ' '), 400, "invalid request body"},
      {"PUT", "/admin/users/u-ada/tier", root_token, R"({"tier":"pro"})", 500, "internal error"},
      {"POST", "/admin/users", "", R"({"password":"x"})", 400, "email is required"},
      {"POST", "/admin/users", root_token, R"({"email":"new@acme.org"})", 500, "internal error"},
      {"POST", "/admin/users/u-ada/password-reset", root_token, "", 503, "identity provider not configured"},
      {"GET", "/admin/users", "", "", 401, "authentication required"},
      {"GET", "/admin/users/u-ada", ada_token, "", 403, "insufficient tier"},
  };
  for (const Case& c : cases) {
    Answer got = Call(c.method, c.target, c.token, c.body);
    EXPECT_EQ(got.status, c.status) << c.method << " " << c.target << ": " << got.body;
    // A missing "error" reads as "", matching the convention of the table's last column.
    EXPECT_EQ(got.json().value("error", ""), c.error) << c.method << " " << c.target;
  }

  Answer listed = Call("GET", "/admin/users", root_token);
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_THAT(listed.body, HasSubstr("\"uid\":\"u-ada\""));

  ASSERT_EQ(Call("PUT", "/admin/users/u-ada", root_token, R"({"home_page":"/labs/acme"})").status, 200);
  EXPECT_EQ(Call("GET", "/admin/users/u-ada", root_token).json()["home_page"], "/labs/acme");
  // An empty string that is present clears the field, and the cleared field then disappears from
  // the record. This differs from leaving the key out, which the handler has to treat as no
  // change.
  ASSERT_EQ(Call("PUT", "/admin/users/u-ada", root_token, R"({"home_page":""})").status, 200);
  EXPECT_FALSE(Call("GET", "/admin/users/u-ada", root_token).json().contains("home_page"));
  // An unknown home lab is not stored, and the tier given with it is not changed either.
  const auto tier_before = Call("GET", "/admin/users/u-ada", root_token).json().value("tier", "");
  EXPECT_EQ(Call("PUT", "/admin/users/u-ada", root_token, R"({"home_lab":"no-such-lab","tier":"free"})").status, 500);
  EXPECT_EQ(Call("GET", "/admin/users/u-ada", root_token).json().value("tier", ""), tier_before);
}

TEST_F(AdminRoutesTest, DeletingAUserTakesTheirTokensAndPersonalWorkbench) {
  acme = Lab("acme", "acme.org");
  ada_home = Workbench(acme, "ada", models::WorkbenchPersonal, "u-ada");
  flock = Scenario(ada_home, "flock");
  // Gives the scenario a child row, so the deletion has to reach through workbench and scenario
  // down to the experiment.
  ASSERT_TRUE(set.Experiments->Create(ctx, {.ScenarioID = flock.ID, .Slug = stores::S("default"), .Status = "ready"}).ok());
  // A second token, so that the 401 checks below show that every token of the user goes and not
  // just the one used most.
  const std::string second = Token("u-ada", "ada@acme.org", "free");
  const std::filesystem::path folder = std::filesystem::path(root) / "acme" / "ada";
  std::filesystem::create_directories(folder / "flock");
  std::ofstream(folder / "flock" / "scenario.yaml") << "name: flock\n";
  // The token of another user and the lab's other content stay.
  std::filesystem::create_directories(std::filesystem::path(root) / "acme" / "dev");
  // 403 shows that the token still identifies u-ada at this point. Without it, the 401 after the
  // deletion could come from a token that never worked.
  ASSERT_EQ(Call("GET", "/admin/users/u-ada", ada_token).status, 403);

  EXPECT_EQ(Call("DELETE", "/admin/users/u-ada", "").status, 401);
  // Neither refused attempt may remove anything; the admin's request after them still finds the
  // user.
  EXPECT_EQ(Call("DELETE", "/admin/users/u-ada", ada_token).status, 403);
  Answer deleted = Call("DELETE", "/admin/users/u-ada", root_token);
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_EQ(deleted.body, "{\"status\":\"ok\"}\n");

  EXPECT_EQ(Call("GET", "/admin/users/u-ada", ada_token).status, 401);
  EXPECT_EQ(Call("GET", "/admin/users/u-ada", second).status, 401);
  EXPECT_EQ(Call("GET", "/admin/users/u-ada", root_token).status, 404);
  const auto count = [&](const std::string& sql) {
    auto row = db_->QueryRow(ctx, sql);
    EXPECT_TRUE(row.ok()) << sql;
    // A failed query gives -1, which cannot be mistaken for the expected 0.
    return row.ok() ? row->Int64(0).value_or(-1) : -1;
  };
  EXPECT_EQ(count("SELECT count(*) FROM api_tokens WHERE user_id = 'u-ada'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM workbenches WHERE owner_user_id = 'u-ada'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM scenarios WHERE slug = 'flock'"), 0);
  // Needs no filter: the database is fresh for the test, and the only experiment in it is the one
  // created above.
  EXPECT_EQ(count("SELECT count(*) FROM experiments"), 0);
  // symlink_status does not follow links, so even a dangling link left in the folder's place would
  // fail this check.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder)));
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(root) / "acme" / "dev"));
  EXPECT_EQ(Call("GET", "/admin/users/u-root", root_token).status, 200);
  // A user already gone is no error.
  EXPECT_EQ(Call("DELETE", "/admin/users/u-ada", root_token).status, 200);
}

TEST_F(AdminRoutesTest, LabsAreListedReadAndDeletedByAdministratorsOnly) {
  acme = Lab("acme", "acme.org");
  const std::string acme_path = "/admin/labs/" + acme.ID.String();
  Answer listed = Call("GET", "/admin/labs", root_token);
  ASSERT_EQ(listed.status, 200) << listed.body;
  // Other labs may be listed as well, so the test looks for its own by id and would pass unnoticed
  // without this flag.
  bool found = false;
  const nlohmann::json entries = listed.json();
  for (const auto& entry : entries) {
    if (entry["id"] == acme.ID.String()) {
      found = true;
      EXPECT_EQ(entry["name"], "acme");
      EXPECT_EQ(entry["config"]["root_domain"], "acme.org");
      EXPECT_FALSE(entry["config"].contains("repo"));
    }
  }
  EXPECT_TRUE(found) << listed.body;

  struct Case {
    std::string method, target, token;
    int status;
    std::string error;
  };
  // Reading a lab without a token gives the same 404 as an unknown lab, so the answer does not
  // tell whether it exists. A malformed id is 404 when read but 500 when deleted.
  const std::vector<Case> cases = {
      {"GET", "/admin/labs/not-a-lab", root_token, 404, "laboratory record not found"},
      {"GET", "/admin/labs/00000000-0000-4000-8000-00000000abcd", root_token, 404, "laboratory record not found"},
      {"DELETE", "/admin/labs/not-a-lab", root_token, 500, "internal error"},
      {"GET", acme_path, "", 404, "laboratory record not found"},
      {"GET", "/admin/labs", ada_token, 403, "insufficient tier"},
      {"DELETE", "/admin/disk/" + acme.ID.String() + "/bisync-cache", ada_token, 403, "insufficient tier"},
      {"GET", "/admin/labs/00000000-0000-0000-0000-000000000000", root_token, 404, "laboratory record not found"},
  };
  for (const Case& c : cases) {
    Answer got = Call(c.method, c.target, c.token);
    EXPECT_EQ(got.status, c.status) << c.method << " " << c.target << ": " << got.body;
    EXPECT_EQ(got.json().value("error", ""), c.error) << c.method << " " << c.target;
  }

  Answer one = Call("GET", acme_path, root_token);
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(one.json()["id"], acme.ID.String());

  // The mirror's state goes; a link there goes without what it points at.
  const std::filesystem::path folder = std::filesystem::path(root) / "acme";
  const std::filesystem::path outside = scratch.path() / "outside";
  std::filesystem::create_directories(outside);
  std::ofstream(outside / "keep") << "x";
  std::filesystem::create_directories(folder);
  // The sync state is made a link to a folder outside the lab; a removal that followed it would
  // delete "keep".
  std::filesystem::create_directory_symlink(outside, folder / ".ot-gcs-sync");
  const std::string clean = "/admin/disk/" + acme.ID.String() + "/bisync-cache";
  Answer cleaned = Call("DELETE", clean, root_token);
  EXPECT_EQ(cleaned.status, 200) << cleaned.body;
  EXPECT_EQ(cleaned.body, "{\"lab\":\"" + acme.ID.String() + "\",\"status\":\"ok\"}\n");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder / ".ot-gcs-sync")));
  EXPECT_TRUE(std::filesystem::exists(outside / "keep"));
  // Cleaning when nothing is left is a success too, so the request can be repeated.
  EXPECT_EQ(Call("DELETE", clean, root_token).status, 200);

  Answer disk = Call("GET", "/admin/disk", root_token);
  ASSERT_EQ(disk.status, 200) << disk.body;
  EXPECT_EQ(disk.json()["root"], root);
  EXPECT_GT(disk.json()["instance"]["pid"].get<int64_t>(), 0);
  bool listed_acme = false;
  // Copied into a variable because ["labs"] refers into the value json() returns; before C++23's
  // longer lifetimes in range-for, looping over that expression directly would walk a destroyed
  // temporary.
  const nlohmann::json disk_labs = disk.json()["labs"];
  for (const auto& entry : disk_labs) {
    if (entry["id"].get<std::string>() != acme.ID.String()) continue;
    listed_acme = true;
    EXPECT_EQ(entry["path"], folder.string());
    EXPECT_EQ(entry["exists"], true);
    // Depends on the cleaning above having run: the lab folder itself remains, and only the cache
    // inside it is gone.
    EXPECT_EQ(entry["bisync_cache"]["exists"], false);
    // A folder that is no checkout is reported as not attached to a repository.
    EXPECT_EQ(entry["has_git"], false);
    // The default is true, the wrong answer, so a report that lacks the key fails instead of
    // passing by accident.
    EXPECT_EQ(entry["git"].value("attached", true), false) << entry.dump();
  }
  EXPECT_TRUE(listed_acme) << disk.body;
  EXPECT_EQ(Call("GET", "/admin/disk", ada_token).status, 403);

  Answer deleted = Call("DELETE", acme_path, root_token);
  EXPECT_EQ(deleted.status, 200) << deleted.body;
  // Read with the admin token, which got 200 for this path earlier, so the 404 comes from the
  // deletion and not from missing rights.
  EXPECT_EQ(Call("GET", acme_path, root_token).status, 404);
}

}  // namespace
}  // namespace ot::admin
