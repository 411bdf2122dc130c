/*
 * Drives the scenario creation routes over their HTTP answers and checks what each request leaves
 * behind. Texts go in through Deploy and the other routes through Call, while GET /scenarios
 * serves as the witness that a refusal stored nothing, or exactly one draft. Tests that depend on
 * previews call Settle after a creation and before they look at files, logs or the list. EntriesOf
 * unpacks an exported bundle so that a valid one can be altered in a single respect and sent back.
 */
#include <zip.h>

#include "endpoints/api/scenario/scenario_fixture_test.h"
#include "manage/laboratory/bundle/bundle_test_util.h"

namespace ot::scenario::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A text that names itself but refers to a state that does not exist.
constexpr std::string_view kBroken = R"(type: ostrel_scenario
name: broken
state_machines:
  Cow:
    init_state: nowhere
    spawn: {seed: 3}
    states:
      idle:
        events:
          - name: graze
            actions: [{type: transition, state: idle}]
        probabilities: {0: [0.5, 0.5]}
        dwell: {dist: fixed, value: 1}
)";

TEST_F(ScenarioRoutesTest, DeploymentTargetsAreCheckedBeforeAnythingIsDeployed) {
  const std::string lab = acme.ID.String(), bench = acme_dev.ID.String();
  // The zero UUID is well formed, yet the route must refuse it just like a missing one.
  const std::string zero = "00000000-0000-0000-0000-000000000000";
  struct Case {
    std::string name, query, token;
    int status;
    std::string body;
  };
  // Lab and workbench must come together. The last two rows separate what a caller may know: ada
  // can see the published workbench and gets 403, while zed cannot see ada's home and gets 404.
  const std::vector<Case> cases = {
      {"lab without workbench", "?lab=" + lab, ada_token, 400, R"({"error":"invalid lab or workbench UUID"})"},
      {"workbench without lab", "?workbench=" + bench, ada_token, 400, R"({"error":"invalid lab or workbench UUID"})"},
      {"zero lab", Query(zero, bench), ada_token, 400, R"({"error":"invalid lab or workbench UUID"})"},
      {"zero workbench", Query(lab, zero), ada_token, 400, R"({"error":"invalid lab or workbench UUID"})"},
      {"read-only workbench", Query(lab, acme_published.ID.String()), ada_token, 403,
       R"({"error":"workbench is read-only"})"},
      {"invisible workbench", Query(lab, ada_home.ID.String()), zed_token, 404,
       R"({"error":"writable workbench not found"})"},
  };
  for (const Case& c : cases) {
    Answer got = Deploy(Herd("herd"), c.token, c.query);
    EXPECT_EQ(got.status, c.status) << c.name << ": " << got.body;
    EXPECT_THAT(got.body, StartsWith(c.body)) << c.name;
  }
  // This must run before the two valid deployments below, since it proves that none of the refused
  // requests stored a scenario.
  EXPECT_EQ(Call("GET", "/scenarios", ada_token).body, "[]\n");

  // Without a query the scenario lands in the caller's home workbench; with both ids it lands in
  // the one named.
  Answer home = Deploy(Herd("herd"), ada_token);
  ASSERT_EQ(home.status, 201) << home.body;
  EXPECT_EQ(home.json()["workbench_id"], ada_home.ID.String());
  Answer team = Deploy(Herd("herd"), ada_token, Query(lab, bench));
  ASSERT_EQ(team.status, 201) << team.body;
  EXPECT_EQ(team.json()["workbench_id"], acme_dev.ID.String());
}

TEST_F(ScenarioRoutesTest, ARefusedTextKeepsADraftOnlyWhenItsNameCanBeRead) {
  Answer refused = Deploy(kBroken, ada_token);
  ASSERT_EQ(refused.status, 422) << refused.body;
  nlohmann::json j = refused.json();
  ASSERT_TRUE(j["errors"].is_array());
  // The text parses and has a name, but init_state points to a missing state, so it is refused
  // with issues and still kept as a draft.
  EXPECT_FALSE(j["errors"].empty());
  ASSERT_TRUE(j.contains("scenario_id")) << refused.body;
  EXPECT_THAT(j["api_path"].get<std::string>(), StartsWith("/scenarios/acme/ada/"));

  nlohmann::json rows = Call("GET", "/scenarios", ada_token).json();
  // The draft is the only row, carries the id given in the refusal and is marked invalid.
  ASSERT_EQ(rows.size(), 1u) << rows.dump();
  EXPECT_EQ(rows[0]["scenario"]["id"], j["scenario_id"]);
  EXPECT_EQ(rows[0]["scenario"]["invalid"], true);

  std::string nameless(kBroken);
  // The 12 characters of "name: broken" are swapped for a name that looks like a path. The state
  // error remains, so the answer is still 422, but with no usable name there is no draft to point
  // to.
  nameless.replace(nameless.find("name: broken"), 12, "name: ../up");
  Answer bare = Deploy(nameless, ada_token);
  ASSERT_EQ(bare.status, 422) << bare.body;
  EXPECT_TRUE(bare.json().contains("errors"));
  EXPECT_FALSE(bare.json().contains("scenario_id")) << bare.body;
  EXPECT_FALSE(bare.json().contains("api_path"));
}

TEST_F(ScenarioRoutesTest, BundlesAreRefusedWithoutADraft) {
  // The bytes open with the zip signature and then break off into plain text, so the request
  // reaches the bundle reader and fails there. Such a failure has a single "error" message, not
  // the "errors" list of a validation refusal.
  Answer damaged = Call("POST", "/scenarios/bundle", ada_token, std::string("PK\x03\x04 not really a zip"));
  EXPECT_EQ(damaged.status, 422) << damaged.body;
  EXPECT_TRUE(damaged.json().contains("error")) << damaged.body;
  EXPECT_EQ(Call("GET", "/scenarios", ada_token).body, "[]\n");

  // The limit is 64 MiB, or 67,108,864 bytes, and this body is one byte longer. It is refused for
  // its size before its content matters.
  Answer too_large = Call("POST", "/scenarios/bundle", ada_token, std::string(67'108'865, 'x'));
  EXPECT_EQ(too_large.status, 413);
}

TEST_F(ScenarioRoutesTest, NewScenariosComeOnlyFromTheBuiltInTemplates) {
  nlohmann::json templates = Call("GET", "/scenario-templates").json();
  ASSERT_TRUE(templates.is_array());
  ASSERT_FALSE(templates.empty());
  EXPECT_EQ(templates[0], (nlohmann::json{{"id", "blank"}, {"name", "Blank YAML"}}));

  struct Case {
    std::string name;
    std::optional<std::string> body;
    int status;
    std::string text;
  };
  // The path-like names contain a real template id, so they would pass a check that only looked
  // for a known part. The last body is 65,537 spaces, one byte over 64 KiB, and must give 413
  // rather than a decoding error.
  const std::vector<Case> cases = {
      {"empty body", std::nullopt, 201, ""},
      {"blank", R"({"template":"blank"})", 201, ""},
      {"a built-in template", R"({"template":"CoffeeShop"})", 201, ""},
      {"unknown", R"({"template":"Nope"})", 404, R"({"error":"unknown template: Nope"})"},
      {"a path", R"({"template":"../CoffeeShop"})", 404, R"({"error":"unknown template: ../CoffeeShop"})"},
      {"two segments", R"({"template":"CoffeeShop/seed"})", 404, R"({"error":"unknown template: CoffeeShop/seed"})"},
      {"not JSON", "{", 400, R"({"error":"decoding request body: )"},
      {"over the limit", std::string(65'537, ' '), 413, R"({"error":"request body too large: )"},
  };
  for (const Case& c : cases) {
    Answer got = Call("POST", "/scenarios/new", ada_token, c.body);
    EXPECT_EQ(got.status, c.status) << c.name << ": " << got.body;
    // The rows that expect 201 have an empty text, which every body starts with, so for them only
    // the status is tested.
    EXPECT_THAT(got.body, StartsWith(c.text)) << c.name;
  }
}

// The entries of an archive in memory, in their order.
std::vector<bundle::testing::Entry> EntriesOf(const std::string& bytes) {
  std::vector<bundle::testing::Entry> out;
  zip_error_t error;
  zip_error_init(&error);
  // The zero leaves ownership of the buffer with the caller, so bytes must outlive the open
  // archive.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* za = zip_open_from_source(source, ZIP_RDONLY, &error);
  // A failed open does not take over the source, so it is freed here; after a successful open the
  // archive owns it. The empty result is caught by the caller's ASSERT_FALSE on entries.
  if (za == nullptr) {
    zip_source_free(source);
    return out;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, i, 0, &st);
    // The buffer is sized from the entry's uncompressed size, so one read can fill it.
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(za, i, 0);
    if (f != nullptr) {
      zip_fread(f, data.data(), st.size);
      zip_fclose(f);
    }
    out.push_back({.name = st.name, .data = std::move(data)});
  }
  zip_close(za);
  return out;
}

TEST_F(ScenarioRoutesTest, EveryCreationStartsAPreviewOfTheNewScenario) {
  Answer first = Deploy(Herd("herd"), ada_token);
  ASSERT_EQ(first.status, 201) << first.body;
  Settle();
  // The first scenario supplies both the bundle to import and the original to copy, so it has to
  // exist before the cases are built.
  const std::string bundle = Call("GET", PathOf(first) + "/export?content=source-only", ada_token).body;
  struct Case {
    std::string name, path;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"a text", "/scenarios/yaml", Herd("other")},
      {"a bundle", "/scenarios/bundle", bundle},
      {"a template", "/scenarios/new", R"({"template":"blank"})"},
      {"a copy", PathOf(first) + "/copy", ""},
  };
  for (const Case& c : cases) {
    Answer created = Call("POST", c.path, ada_token, c.body);
    ASSERT_EQ(created.status, 201) << c.name << ": " << created.body;
    Settle();
    bool made = false;
    const fs::path experiments = Folder(PathOf(created)) / "experiments";
    // Iterating over a missing folder would throw, so the check turns a preview that never ran
    // into a normal test failure. The search is recursive and accepts a .duckdb file at any depth.
    if (fs::exists(experiments)) {
      for (const auto& entry : fs::recursive_directory_iterator(experiments)) {
        made = made || entry.path().extension() == ".duckdb";
      }
    }
    EXPECT_TRUE(made) << c.name << " made no preview dataset";
  }
}

TEST_F(ScenarioRoutesTest, AFailingPreviewNeverChangesTheCreatedAnswer) {
  // A free writer's text that seeds 600 entities deploys; only its preview is refused, and the
  // refusal by the tier is no error worth a log line.
  Answer created = Deploy(Herd("crowd", 600), ada_token);
  ASSERT_EQ(created.status, 201) << created.body;
  Settle();
  // The scenario must remain readable and listed after its preview was refused.
  EXPECT_EQ(Call("GET", PathOf(created), ada_token).status, 200);
  EXPECT_THAT(Call("GET", "/scenarios", ada_token).json().size(), 1u);
  for (const std::string& line : Logged()) EXPECT_THAT(line, ::testing::Not(HasSubstr("preview:"))) << line;
}

TEST_F(ScenarioRoutesTest, BundlesThatFailOrReachOutsideAreRefusedAndLeaveNothing) {
  Answer created = Deploy(Herd("herd"), ada_token);
  ASSERT_EQ(created.status, 201) << created.body;
  Settle();
  const std::string exported = Call("GET", PathOf(created) + "/export?content=source-only", ada_token).body;
  const std::vector<bundle::testing::Entry> entries = EntriesOf(exported);
  ASSERT_FALSE(entries.empty());
  // This is the control: the export deploys unchanged, so the refusals below come from the
  // alterations alone.
  ASSERT_EQ(Call("POST", "/scenarios/bundle", ada_token, exported).status, 201) << "the untouched bundle deploys";
  Settle();
  // The count is taken after the control has added its scenario, and each refused bundle must
  // leave it as it is.
  const size_t listed = Call("GET", "/scenarios", ada_token).json().size();

  // The valid entries are kept and one is added, so the extra entry is the only reason for a
  // refusal.
  auto with = [&](std::vector<bundle::testing::Entry> extra) {
    std::vector<bundle::testing::Entry> all = entries;
    all.insert(all.end(), extra.begin(), extra.end());
    return bundle::testing::Craft(all);
  };
  std::vector<bundle::testing::Entry> invalid = entries;
  for (bundle::testing::Entry& e : invalid) {
    // The 16 characters of "init_state: idle" are replaced in the YAML entries only, which keeps
    // the archive sound and breaks just the scenario.
    const size_t at = e.data.find("init_state: idle");
    if (e.name.ends_with(".yaml") && at != std::string::npos) e.data.replace(at, 16, "init_state: nowhere");
  }
  // The archive is built first and its directory records are patched afterwards. Each then claims
  // 0xF0000000 bytes, about 3.75 GiB, while the stored data stays small, so the refusal has to
  // come from the declared sizes.
  std::string declared = bundle::testing::Craft(entries);
  for (const auto& r : bundle::testing::CentralDirectory(declared))
    bundle::testing::DeclareSize(declared, r, 0xF0000000u);
  struct Case {
    std::string name, bytes;
  };
  const std::vector<Case> cases = {
      {"a scenario that fails validation", bundle::testing::Craft(invalid)},
      {"an entry that climbs out", with({{.name = "../../escaped.txt", .data = "x"}})},
      {"an absolute entry", with({{.name = "/tmp/escaped.txt", .data = "x"}})},
      {"a link entry", with({{.name = "herd/linked", .data = "/etc/passwd", .mode = S_IFLNK | 0777}})},
      {"sizes past the import bound", declared},
  };
  for (const Case& c : cases) {
    Answer got = Call("POST", "/scenarios/bundle", ada_token, c.bytes);
    EXPECT_EQ(got.status, 422) << c.name << ": " << got.body;
    // The invalid scenario answers with "errors" and the damaged or escaping archives with
    // "error", so either key is accepted. No case may return a scenario_id, because bundles keep
    // no draft.
    EXPECT_TRUE(got.json().contains("error") || got.json().contains("errors")) << c.name << ": " << got.body;
    EXPECT_FALSE(got.json().contains("scenario_id")) << c.name;
    EXPECT_EQ(Call("GET", "/scenarios", ada_token).json().size(), listed) << c.name;
  }
  // An entry that escaped would land in one of these places: the fixture's root, the folder above
  // it, or /tmp for the absolute name.
  for (const fs::path& near : {fs::path(root).parent_path(), fs::path(root), fs::path("/tmp")}) {
    EXPECT_FALSE(fs::exists(near / "escaped.txt")) << near;
  }
}

}  // namespace
}  // namespace ot::scenario::testing
