/*
 * Tests loading, searching, reading and page lookup against a fixture library on disk and against
 * small libraries built in scratch folders. Built writes files and a matching manifest, which a
 * case then spoils in one respect to provoke a given refusal. FixtureTest loads the shared fixture
 * afresh for each of its tests, and their expected IDs and line numbers depend on the fixture's
 * texts. Error messages are compared as text, so rewording one in the library means changing it
 * here too.
 */
#include "features/chat/library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/testing/scratch_dir.h"
#include "base/testing/status_matchers.h"

namespace ot::chat {
namespace {

using ::testing::HasSubstr;
using ot::testing::IsOk;
using ot::testing::StatusIs;

const std::string kFixture = std::string(OT_TESTDATA_DIR) + "/library";

// A library written into a scratch folder: its files, then a manifest over `docs` whose hashes
// and version are computed unless a case changes them afterwards.
struct Built {
  ot::testing::ScratchDir dir{"ot-chatdocs"};
  // Kept in the order of the Doc calls, which becomes the manifest order and so enters the
  // version.
  std::vector<Document> docs;
  std::string version;
  void File(const std::string& path, const std::string& text) { dir.Write(path, text); }
  // Hashes the file as it stands at this moment, so File must run before Doc; a later File call on
  // the same path makes the hash stale. A Hash already set is kept.
  void Doc(Document d) {
    if (d.Hash.empty() && d.Path.find('\0') == std::string::npos) {
      std::error_code ec;
      // Normalising lets "a/../b.md" find b.md, as the library's own path cleaning does.
      const auto p = dir.path() / std::filesystem::path(d.Path).lexically_normal();
      if (std::filesystem::is_regular_file(p, ec)) {
        std::ifstream in(p, std::ios::binary);
        d.Hash = ContentHash(std::string(std::istreambuf_iterator<char>(in), {}));
      }
    }
    // Paths that name no readable file still need some hash, or addDocument would stop at its
    // incomplete-document check and not reach the path check under test.
    if (d.Hash.empty()) d.Hash = ContentHash("");
    docs.push_back(std::move(d));
  }
  // `change` runs after version and documents are filled in, so it can make them disagree before
  // the manifest is written.
  Result<Library> Load(std::function<void(Manifest&)> change = nullptr) {
    Manifest m{.Version = ManifestVersion(docs), .Documents = docs};
    if (change) change(m);
    dir.Write("manifest.json", *jsonrecord::Marshal(m));
    // The qualification is needed: inside this struct a plain Load names the member function.
    return chat::Load(dir.path().string());
  }
};

TEST(Load, TheFixtureLibraryLoadsWithItsPages) {
  Result<Library> lib = Load(kFixture);
  ASSERT_THAT(lib, IsOk());
  // A SHA-256 digest has 32 bytes, written as 64 hex digits.
  EXPECT_EQ(lib->Version().size(), 64u);
  std::vector<std::string> keys;
  for (const auto& [key, doc] : lib->Pages()) keys.push_back(key + "=" + doc.ID);
  // The home page's key is empty, because its lone "/" is dropped, and so it sorts first.
  EXPECT_THAT(keys, ::testing::ElementsAre("=docs-home", "/docs/rest-api=docs-rest", "/docs/seeding=docs-seeding"));
  // Another host, a query and a fragment still find the page, since the key is made from the path
  // alone.
  EXPECT_EQ(lib->DocumentForPageURL("http://other.example/docs/rest-api?x#y")->ID, "docs-rest");
  EXPECT_FALSE(lib->DocumentForPageURL("https://ostrel.example/docs/nothing").has_value());
}

// Each case builds a library with one defect and names the error it must give. `want` is matched
// as a substring because some messages go on with a computed hash or a system error.
TEST(Load, RefusesAnyManifestThatDoesNotMatchItsDocuments) {
  struct Case {
    std::string name;
    std::function<void(Built&)> build;
    std::function<void(Manifest&)> change;
    std::string want;
  };
  const Case cases[] = {
      {"VersionOverAnotherOrder",
       [](Built& b) {
         b.File("a.md", "a\n");
         b.File("b.md", "b\n");
         b.Doc({.ID = "a", .Path = "a.md", .Title = "A"});
         b.Doc({.ID = "b", .Path = "b.md", .Title = "B"});
       },
       [](Manifest& m) {
         // The same documents hashed in reverse order: the content hashes all agree, so the
         // version check alone can refuse this.
         std::vector<Document> reversed{m.Documents[1], m.Documents[0]};
         m.Version = ManifestVersion(reversed);
       },
       "library version mismatch: got "},
      {"OneChangedByte",
       [](Built& b) {
         b.File("a.md", "abc\n");
         b.Doc({.ID = "a", .Path = "a.md", .Title = "A"});
         // Rewritten after Doc has hashed "abc\n", so the manifest keeps the hash of the old text.
         b.File("a.md", "abd\n");
       },
       nullptr, "content hash mismatch for \"a\""},
      {"UpperCaseHash",
       [](Built& b) {
         b.File("a.md", "abc\n");
         b.Doc({.ID = "a", .Path = "a.md", .Title = "A"});
         for (char& c : b.docs[0].Hash) c = static_cast<char>(std::toupper(c));
       },
       nullptr, "content hash mismatch for \"a\""},
      {"TwoPathsToOneFile",
       [](Built& b) {
         b.File("b.md", "b\n");
         b.File("a/x", "");
         b.Doc({.ID = "b1", .Path = "b.md", .Title = "B"});
         // Cleans to "b.md", already taken by the first document. The IDs differ, so the
         // duplicate-ID check lets it through, and the message quotes the path as the manifest
         // spells it.
         b.Doc({.ID = "b2", .Path = "a/../b.md", .Title = "B"});
       },
       nullptr, "duplicate document path \"a/../b.md\""},
      {"ParentPath", [](Built& b) { b.Doc({.ID = "x", .Path = "../x.md", .Title = "X"}); }, nullptr,
       "invalid document path \"../x.md\""},
      {"AbsolutePath", [](Built& b) { b.Doc({.ID = "x", .Path = "/x.md", .Title = "X"}); }, nullptr,
       "invalid document path \"/x.md\""},
      {"NotMarkdown", [](Built& b) { b.Doc({.ID = "x", .Path = "notes.txt", .Title = "X"}); }, nullptr,
       "invalid document path \"notes.txt\""},
      {"NulInPath", [](Built& b) { b.Doc({.ID = "x", .Path = std::string("x\0.md", 5), .Title = "X"}); }, nullptr,
       "invalid document path \"x\\x00.md\""},
      {"OnePageTwice",
       [](Built& b) {
         b.File("a.md", "a\n");
         b.File("b.md", "b\n");
         b.Doc({.ID = "a", .Path = "a.md", .Title = "A", .CitationURL = "https://s/docs/x", .Source = "web/docs"});
         // Differs from the first URL by its trailing slash alone; both give the key "/docs/x".
         b.Doc({.ID = "b", .Path = "b.md", .Title = "B", .CitationURL = "https://s/docs/x/", .Source = "web/docs"});
       },
       nullptr, "duplicate docs URL path for \"a\" and \"b\""},
      {"DuplicateID",
       [](Built& b) {
         b.File("a.md", "a\n");
         b.File("b.md", "b\n");
         b.Doc({.ID = "a", .Path = "a.md", .Title = "A"});
         // Has a file of its own, so that nothing but the repeated ID is wrong.
         b.Doc({.ID = "a", .Path = "b.md", .Title = "B"});
       },
       nullptr, "duplicate document ID \"a\""},
      {"Incomplete", [](Built& b) { b.Doc({.ID = "a", .Path = "a.md"}); }, nullptr, "incomplete library document \"a\""},
      {"NoDocuments", [](Built&) {}, nullptr, "library manifest has no documents"},
      {"LinkLeadingOut",
       [](Built& b) {
         b.File("outside/secret.md", "s\n");
         std::filesystem::create_directories(b.dir.path() / "lib");
         std::filesystem::create_symlink("../outside/secret.md", b.dir.path() / "linked.md");
         b.Doc({.ID = "s", .Path = "linked.md", .Title = "S", .Hash = ContentHash("s\n")});
       },
       nullptr, "read document \"s\": "},
  };
  for (const Case& c : cases) {
    // A new scratch folder per case, so files from one case cannot affect the next.
    Built b;
    c.build(b);
    EXPECT_THAT(b.Load(c.change), StatusIs(HasSubstr(c.want))) << c.name;
  }
  // The folder first has no manifest, which fails at the read, and then one cut off in mid-array,
  // which fails at the decode.
  ot::testing::ScratchDir empty{"ot-chatdocs"};
  EXPECT_THAT(Load(empty.path().string()), StatusIs(HasSubstr("read library manifest: ")));
  empty.Write("manifest.json", "{\"documents\": [");
  EXPECT_THAT(Load(empty.path().string()), StatusIs(HasSubstr("decode library manifest: ")));
}

class FixtureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<Library> loaded = Load(kFixture);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on an unloaded
    // library.
    ASSERT_THAT(loaded, IsOk());
    lib = std::move(*loaded);
  }
  Library lib;
};

TEST_F(FixtureTest, LineSearchesAreBoundedPerDocumentAndInAll) {
  EXPECT_THAT(lib.FindDocLines(Context::Background(), " ", 10, ""), StatusIs("query is required"));
  // The nearest values outside the allowed range of 1 to 100, one on either side.
  for (int64_t max : {0, 101}) {
    auto r = lib.FindDocLines(Context::Background(), "seed", max, "");
    EXPECT_THAT(r, StatusIs("invalid documentation range: max_matches must be between 1 and 100"));
    EXPECT_TRUE(Is(r.error(), ErrInvalidRange));
  }
  // Upper case in the query must still find "Widget", since query and line are both lower-cased.
  auto widgets = lib.FindDocLines(Context::Background(), "WIDGET", 100, "");
  ASSERT_THAT(widgets, IsOk());
  ASSERT_EQ(widgets->size(), 3u);  // ten lines match in one document
  EXPECT_EQ((*widgets)[0].Line, 3);
  EXPECT_EQ((*widgets)[0].Excerpt, "Question 1: how does a Widget behave?");

  auto seeds = lib.FindDocLines(Context::Background(), "seed", 100, "");
  ASSERT_THAT(seeds, IsOk());
  std::vector<std::string> where;
  for (const Match& m : *seeds) where.push_back(m.ID + ":" + std::to_string(m.Line));
  // Documents in byte order of their paths: admindocs, then web/docs/index, rest-api, seeding.
  EXPECT_THAT(where, ::testing::ElementsAre("ops:2", "docs-home:4", "docs-rest:10", "docs-seeding:3", "docs-seeding:5",
                                    "docs-seeding:6"));
  // The source filter drops the "ops" hit that led the list above, and the total limit ends the
  // search at two.
  auto docs_only = lib.FindDocLines(Context::Background(), "seed", 2, "web/docs");
  ASSERT_THAT(docs_only, IsOk());
  ASSERT_EQ(docs_only->size(), 2u);
  EXPECT_EQ((*docs_only)[0].CitationURL, "https://ostrel.example/");

  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  // Cancelled before the search begins, so the check ahead of the first file read must catch it.
  cancel(std::nullopt);
  EXPECT_THAT(lib.FindDocLines(ctx, "seed", 10, ""), StatusIs("search documentation: context canceled"));
}

TEST_F(FixtureTest, PassagesAreLineRanges) {
  auto last = lib.ReadDoc("ops", 2, 10);
  ASSERT_THAT(last, IsOk());
  EXPECT_EQ(last->Text, "Back up the seed folder before an upgrade.");
  EXPECT_EQ(last->StartLine, 2);
  EXPECT_EQ(last->EndLine, 2);
  EXPECT_EQ(last->Version, lib.Version());
  EXPECT_THAT(lib.ReadDoc("ops", 3, 10), StatusIs("start_line exceeds document length"));
  EXPECT_THAT(lib.ReadDoc("nope", 1, 10), StatusIs("document not found"));
  EXPECT_THAT(lib.ReadDoc("ops", 0, 10), StatusIs(HasSubstr("start_line must be positive")));
  EXPECT_THAT(lib.ReadDoc("ops", 1, 201), StatusIs(HasSubstr("max_lines between 1 and 200")));
  auto two = lib.ReadDoc("faq", 3, 2);
  ASSERT_THAT(two, IsOk());
  EXPECT_EQ(two->Text, "Question 1: how does a Widget behave?\nQuestion 2: how does a Widget behave?");
  EXPECT_EQ(two->EndLine, 4);
}

TEST_F(FixtureTest, ThePageADocsVisitorSeesStartsAfterItsFrontmatter) {
  auto page = lib.ReadPage("docs", "https://ostrel.example/docs/rest-api", 120);
  ASSERT_THAT(page, IsOk());
  EXPECT_EQ(page->StartLine, 7);
  EXPECT_EQ(page->EndLine, 10);
  EXPECT_TRUE(page->Text.starts_with("# REST API\n"));
  // A fence closing at once on the next line closes nothing: the page keeps it.
  auto kept = lib.ReadPage("docs", "/docs/seeding/", 120);
  ASSERT_THAT(kept, IsOk());
  EXPECT_EQ(kept->StartLine, 1);
  EXPECT_TRUE(kept->Text.starts_with("---\n---\n"));
  // The path is a valid page, so the refusal comes from the surface, which is checked before the
  // URL.
  EXPECT_THAT(lib.ReadPage("app", "/docs/rest-api", 120), StatusIs("not a docs page"));
  EXPECT_THAT(lib.ReadPage("docs", "/docs/absent", 120), StatusIs("no chatdocs document for this page"));
}

TEST(Frontmatter, SplitsAtTheFirstClosingFence) {
  // The second "---" after the body line belongs to the body; a search for the last fence would
  // swallow it.
  auto split = SplitFrontmatter("---\na: 1\n---\nbody\n---\nmore");
  ASSERT_THAT(split, IsOk());
  EXPECT_EQ(split->first, "a: 1");
  EXPECT_EQ(split->second, "body\n---\nmore");
  EXPECT_THAT(SplitFrontmatter("# title"), StatusIs("missing YAML frontmatter"));
  EXPECT_THAT(SplitFrontmatter("---\n---\nbody"), StatusIs("unterminated YAML frontmatter"));
}

TEST(Available, NamesWhyThereIsNoLibrary) {
  // An empty library is enough, because Available looks at the pointer and not at the contents.
  Library lib;
  EXPECT_THAT(Available(&lib, std::nullopt), IsOk());
  auto none = Available(nullptr, std::nullopt);
  EXPECT_THAT(none, StatusIs("chatdocs unavailable: no library configured"));
  EXPECT_TRUE(Is(none.error(), ErrUnavailable));
  auto failed = Available(nullptr, Error::New("library manifest has no documents"));
  EXPECT_THAT(failed, StatusIs("chatdocs unavailable: library manifest has no documents"));
  // Both errors are wrapped, so the sentinel stays recognisable although the message ends with the
  // load error.
  EXPECT_TRUE(Is(failed.error(), ErrUnavailable));
}

}  // namespace
}  // namespace ot::chat
