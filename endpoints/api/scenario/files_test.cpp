/*
 * Calls the scenario file routes over HTTP and compares the answers with what lies in the
 * scenario's folder on disk. The fixture deploys a fresh `herd` scenario before each test; the
 * tests then place files in its folder directly or through the PUT routes and read them back. They
 * cover paths that try to leave the folder, the sandbox header, the file tree, writes to a
 * read-only preset and the export bundle. Deployments start a preview run in the background, so
 * Settle follows them. Tables of cases put the case into the failure message, since one loop
 * checks them all.
 */
#include <fstream>

#include "endpoints/api/scenario/scenario_fixture_test.h"

namespace ot::scenario::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// `path` is the scenario's address in the API and `folder` its directory on disk; both name the
// same scenario, so a file placed in one can be read through the other.
class PackageFilesTest : public ScenarioRoutesTest {
 protected:
  void SetUp() override {
    // The base fixture comes first, as the deployment below needs its server and tokens.
    ScenarioRoutesTest::SetUp();
    Answer created = Deploy(Herd("herd"), ada_token);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with an empty
    // `path` or `folder`.
    ASSERT_EQ(created.status, 201) << created.body;
    path = PathOf(created);
    Settle();
    folder = Folder(path);
  }
  // Writes past the API, for files the tests do not upload through a route. `rel` must be
  // relative, because joining an absolute path would replace `folder` altogether. Binary mode
  // keeps the bytes as given, and the temporary stream closes at the end of the statement, so the
  // file is complete on return.
  void Put(std::string_view rel, std::string_view bytes) const {
    fs::create_directories((folder / rel).parent_path());
    std::ofstream(folder / rel, std::ios::binary) << bytes;
  }
  std::string path;
  fs::path folder;
};

// Tries the ways out of the folder through both read routes: dots, an absolute path, a link, a NUL
// and encoded separators. Ordinary reads follow, to show that the refusals do not simply block
// everything.
TEST_F(PackageFilesTest, FileReadsStayInsideTheScenarioFolder) {
  Put("docs/chart.svg", "<svg/>");
  Put("docs/LICENSE", "free");
  std::ofstream(fs::path(root) / "secret.txt") << "outside";
  // The link itself lies inside `docs` and its name is a valid one; only its target is outside. A
  // check of the path's text alone would therefore let it through.
  fs::create_symlink(fs::path(root) / "secret.txt", folder / "docs" / "linked.txt");
  // `body` is the beginning of the expected answer, not the whole of it.
  struct Case {
    std::string name, suffix;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"no path", "/files/content", 400, R"({"error":"missing path query parameter"})"},
      {"empty path", "/files/content?path=", 400, R"({"error":"missing path query parameter"})"},
      {"climbing out", "/files/content?path=../../../secret.txt", 404,
       R"({"error":"file not found: ../../../secret.txt"})"},
      {"absolute", "/files/content?path=/etc/passwd", 404, R"({"error":"file not found: /etc/passwd"})"},
      {"through a link", "/files/content?path=docs/linked.txt", 404, R"({"error":"file not found: docs/linked.txt"})"},
      {"NUL byte", "/files/content?path=docs/LICENSE%00.txt", 404, R"({"error":"file not found: docs/LICENSE)"},
      {"encoded slash in an asset name", "/docs/..%2Fherd.yaml", 400,
       R"({"error":"invalid asset name: ../herd.yaml"})"},
      {"backslash in an asset name", "/docs/a%5Cb", 400, R"({"error":"invalid asset name: a\\b"})"},
      {"NUL in an asset name", "/docs/LICENSE%00", 400, R"({"error":"invalid asset name: LICENSE)"},
      {"asset through a link", "/docs/linked.txt", 500, ""},
      {"missing asset", "/docs/none.png", 404, R"({"error":"docs asset not found: none.png"})"},
      {"no docs page", "/docs/markdown", 404, R"({"error":"scenario has no docs yet: herd"})"},
      {"no theme", "/theme", 404, R"({"error":"scenario has no theme yet: herd"})"},
      {"no viz page", "/viz", 404, R"({"error":"scenario ships no viz page: herd"})"},
  };
  for (const Case& c : cases) {
    Answer got = Call("GET", path + c.suffix, ada_token);
    // Here it only matters that the linked file's text does not come out, so the exact status is
    // left open.
    if (c.name == "asset through a link") {
      EXPECT_NE(got.status, 200) << c.name;
      EXPECT_THAT(got.body, ::testing::Not(HasSubstr("outside"))) << c.name;
      continue;
    }
    EXPECT_EQ(got.status, c.status) << c.name << ": " << got.body;
    // A prefix is compared because the answers end in a newline and because the NUL rows stop
    // where the NUL follows: after `LICENSE` its form in the JSON is not pinned.
    EXPECT_THAT(got.body, StartsWith(c.body)) << c.name;
  }

  // The content route shows a file as plain text whatever its name and sets no sandbox policy. The
  // same file read as a docs asset below gets its type from its name.
  Answer text = Call("GET", path + "/files/content?path=docs/LICENSE", ada_token);
  EXPECT_EQ(text.status, 200);
  EXPECT_EQ(text.body, "free");
  EXPECT_EQ(text.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(text.Count("Content-Security-Policy"), 0);

  // An SVG can carry scripts, so the policy matters for this image as it does for a page.
  Answer svg = Call("GET", path + "/docs/chart.svg", ada_token);
  EXPECT_EQ(svg.Header("Content-Type"), "image/svg+xml");
  EXPECT_EQ(svg.Header("Content-Security-Policy"), "sandbox allow-scripts");
  Answer bare = Call("GET", path + "/docs/LICENSE", ada_token);
  EXPECT_EQ(bare.Header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(bare.body, "free");
}

// The viz page is placed on disk, while theme and docs go through their PUT routes, so those two
// rows also prove that the text comes back byte for byte.
TEST_F(PackageFilesTest, AuthoredPagesAreServedSandboxed) {
  Put("viz/index.html", "<p>viz</p>");
  ASSERT_EQ(Call("PUT", path + "/theme", ada_token, std::string("fg: '#111111'\n")).status, 204);
  ASSERT_EQ(Call("PUT", path + "/docs/markdown", ada_token, std::string("# Herd\n")).status, 204);
  struct Case {
    std::string suffix, type, body;
  };
  const std::vector<Case> cases = {
      {"/viz", "text/html; charset=utf-8", "<p>viz</p>"},
      {"/theme", "text/plain; charset=utf-8", "fg: '#111111'\n"},
      {"/docs/markdown", "text/plain; charset=utf-8", "# Herd\n"},
  };
  for (const Case& c : cases) {
    Answer got = Call("GET", path + c.suffix, ada_token);
    EXPECT_EQ(got.status, 200) << c.suffix;
    EXPECT_EQ(got.Header("Content-Type"), c.type) << c.suffix;
    EXPECT_EQ(got.Header("Content-Security-Policy"), "sandbox allow-scripts") << c.suffix;
    EXPECT_EQ(got.body, c.body) << c.suffix;
  }
  // The scenario's own answer reflects the same files: a flag for the viz page and the theme as
  // parsed fields instead of its source text.
  nlohmann::json scenario = Call("GET", path, ada_token).json();
  EXPECT_EQ(scenario["has_viz"], true);
  EXPECT_EQ(scenario["theme"]["fg"], "#111111") << scenario.dump();

  // A theme over the limit is refused whole; the old one stays.
  Answer huge = Call("PUT", path + "/theme", ada_token, std::string(5'000'000, '#'));
  EXPECT_EQ(huge.status, 413);
  EXPECT_THAT(huge.body, StartsWith(R"({"error":"request body too large: )"));
  // Reading the theme again shows that the refusal came before anything was saved.
  EXPECT_EQ(Call("GET", path + "/theme", ada_token).body, "fg: '#111111'\n");

  // A theme that does not parse means no theme in the answer, never a failed read.
  ASSERT_EQ(Call("PUT", path + "/theme", ada_token, std::string("fg: [unclosed\n")).status, 204);
  Answer listed = Call("GET", path, ada_token);
  EXPECT_EQ(listed.status, 200);
  // The key is left out altogether, not sent as null.
  EXPECT_FALSE(listed.json().contains("theme")) << listed.body;
}

TEST_F(PackageFilesTest, TheTreeShowsRuntimeFoldersOnlyWhenAskedForExactly) {
  // A name of invalid UTF-8 is listed with a replacement character.
  Put(std::string("docs/bad-\xff.txt"), "x");
  // Gives the names of the top-level nodes and the raw body. `experiments` is looked for among the
  // former; the oddly named file lies in `docs`, below the top level, so it is looked for in the
  // body.
  auto names = [&](std::string_view query) {
    Answer got = Call("GET", path + "/files" + std::string(query), ada_token);
    EXPECT_EQ(got.status, 200) << query << ": " << got.body;
    std::vector<std::string> out;
    for (const auto& node : got.json()) out.push_back(node["name"]);
    return std::make_pair(out, got.body);
  };
  auto [all, all_body] = names("?include=all");
  auto [upper, upper_body] = names("?include=ALL");
  auto [plain, plain_body] = names("");
  EXPECT_THAT(all, ::testing::Contains("experiments"));
  EXPECT_THAT(upper, ::testing::Not(::testing::Contains("experiments")));
  // Equal vectors also mean the same order, so `ALL` is treated exactly like no query.
  EXPECT_EQ(upper, plain);
  // The three bytes are U+FFFD in UTF-8, written in place of the lone 0xff, which no UTF-8 text
  // may contain.
  EXPECT_THAT(plain_body, HasSubstr("bad-\xef\xbf\xbd.txt"));
}

// Uses a second scenario, since ada may write to the `herd` one from SetUp.
TEST_F(PackageFilesTest, WritesOnAScenarioTheCallerMayOnlyReadAreRefused) {
  // A preset: deployed by an administrator into the published workbench, which ada only reads.
  Answer preset = Deploy(Herd("preset"), root_token, Query(acme.ID.String(), acme_published.ID.String()));
  ASSERT_EQ(preset.status, 201) << preset.body;
  const std::string preset_path = PathOf(preset);
  Settle();
  // A body of nullopt sends the request without one. `text` is the full answer except for its
  // closing newline.
  struct Case {
    std::string name, method, suffix;
    std::optional<std::string> body;
    int status;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"replace", "PUT", "", Herd("preset"), 403,
       R"({"error":"scenario is a read-only preset; copy it to your workbench to edit it"})"},
      {"rename", "POST", "/rename", R"({"name":"mine"})", 403,
       R"({"error":"scenario is a read-only preset; copy it to your workbench to rename it"})"},
      {"theme", "PUT", "/theme", "fg: red\n", 403, R"({"error":"scenario is read-only: preset"})"},
      {"docs", "PUT", "/docs/markdown", "# x\n", 500, R"({"error":"scenario is read-only on this workbench"})"},
      {"assets", "POST", "/assets", std::nullopt, 403,
       R"({"error":"scenario is a read-only preset; copy it to your workbench to generate its assets"})"},
      {"delete", "DELETE", "", std::nullopt, 403,
       R"({"error":"scenario is a read-only preset; copy it to edit or delete your copy"})"},
  };
  // The delete row comes last, so the rows before it would still meet an existing scenario even if
  // that refusal failed.
  for (const Case& c : cases) {
    Answer got = Call(c.method, preset_path + c.suffix, ada_token, c.body);
    EXPECT_EQ(got.status, c.status) << c.name << ": " << got.body;
    EXPECT_EQ(got.body, c.text + "\n") << c.name;
  }
  // The answers alone do not prove that nothing was done; the folder must still be there after the
  // refused delete.
  EXPECT_TRUE(fs::exists(Folder(preset_path)));
  nlohmann::json read = Call("GET", preset_path, ada_token).json();
  EXPECT_EQ(read["editable"], false);
  EXPECT_EQ(read["owned"], false);

  // Ada may copy it to her own workbench and work on the copy.
  Answer copy = Call("POST", preset_path + "/copy", ada_token);
  ASSERT_EQ(copy.status, 201) << copy.body;
  EXPECT_EQ(copy.json()["editable"], true);
  // The same route that gave 403 on the preset works on the copy, so the refusal hung on the
  // workbench and not on the content.
  Answer albums = Call("POST", PathOf(copy) + "/assets", ada_token);
  EXPECT_EQ(albums.status, 200) << albums.body;
  EXPECT_EQ(albums.body, "{\"albums\":0}\n");
  Settle();
}

TEST_F(PackageFilesTest, TheExportStreamsTheBundleWithOrWithoutTheExperiment) {
  // A checkpoint, so the default experiment travels with the bundle.
  ASSERT_EQ(Call("PUT", path, ada_token, Herd("herd", 25)).json()["preview"]["outcome"], "started");
  Settle();
  Answer whole = Call("GET", path + "/export", ada_token);
  // The body is a binary archive, so only its first 300 bytes go into a failure message.
  ASSERT_EQ(whole.status, 200) << whole.body.substr(0, 300);
  EXPECT_EQ(whole.Header("Content-Type"), "application/zip");
  EXPECT_EQ(whole.Count("Content-Disposition"), 1);
  // The name is sent twice: the plain form for simple clients and the `filename*` form, which can
  // carry names outside ASCII in percent-encoded UTF-8.
  EXPECT_EQ(whole.Header("Content-Disposition"), "attachment; filename=\"herd.ostrel\"; filename*=UTF-8''herd.ostrel");
  EXPECT_TRUE(whole.body.starts_with("PK"));
  // The declared length is the archive's, so a download cut short shows as failed.
  EXPECT_EQ(whole.Header("Content-Length"), std::to_string(whole.body.size()));
  // A ZIP archive stores its entry names uncompressed, so a search in the raw bytes finds them.
  EXPECT_THAT(whole.body, HasSubstr("experiments/"));

  Answer checkpoint = Call("GET", path + "/export?content=checkpoint", ada_token);
  EXPECT_EQ(checkpoint.status, 200);
  EXPECT_THAT(checkpoint.body, HasSubstr("experiments/"));
  Answer source = Call("GET", path + "/export?content=source-only", ada_token);
  EXPECT_EQ(source.status, 200);
  EXPECT_THAT(source.body, ::testing::Not(HasSubstr("experiments/")));
  EXPECT_THAT(source.body, HasSubstr("scenario.json"));

  // An unknown value fails before the archive begins, so it can still be answered as an error with
  // a status. The quotes are searched with backslashes because the body is raw JSON.
  Answer unknown = Call("GET", path + "/export?content=everything", ada_token);
  EXPECT_EQ(unknown.status, 500);
  EXPECT_THAT(unknown.body, HasSubstr("unknown content \\\"everything\\\"")) << unknown.body;
  // A caller without access is told the scenario is not found, not that it is forbidden.
  EXPECT_EQ(Call("GET", path + "/export", zed_token).status, 404);

  // The bundle deploys again, as a new scenario of the same workbench.
  Answer again = Call("POST", "/scenarios/bundle", ada_token, source.body);
  // The bundle without the experiment is enough to deploy from, and the `herd` already in the
  // workbench does not make it fail.
  EXPECT_EQ(again.status, 201) << again.body;
  Settle();
}

}  // namespace
}  // namespace ot::scenario::testing
