// Package files of a deployed scenario: paths, links, reads, writes, removal, undoable writes.
#include <thread>

#include "manage/laboratory/scenario/package_dir.h"
#include "manage/laboratory/scenario/scenario_fixture_test.h"
#include "manage/laboratory/scenario/undo.h"

namespace ot::labscenario {
namespace {

// Starts each test with a small package, a config and one seed file, and with a file outside the
// package that links can point at to show whether they are followed.
class FilesTest : public ScenarioTest {
 protected:
  void SetUp() override {
    ScenarioTest::SetUp();
    Put("acme/dev/herd/herd.yaml", kHerd);
    Put("acme/dev/herd/seed/cows.csv", "id\n1\n");
    Put("outside/secret.txt", "secret");
  }
};

// FilePath and ReadFile share the same path check, so each refused path must give the same error
// from both.
TEST_F(FilesTest, FilePathRefusesWhatLeavesThePackageOrEntersRuntimeFolders) {
  fs::create_symlink(Root() + "/outside", Folder() + "/linked");
  fs::create_symlink(Root() + "/outside/secret.txt", Folder() + "/seed/link.csv");
  // This link points to a file in the same folder and is refused all the same: the rule is against
  // links as such, not just those that lead outside.
  fs::create_symlink("cows.csv", Folder() + "/seed/inside-link.csv");
  struct Case {
    std::string path;
    std::string error;
  };
  // The first six are refused by the layout, the last four by the link check on the folder. The
  // path with a NUL is built with its length, 8, because a plain literal would end at "seed/a".
  // "linked/missing/deeper.txt" shows that the link is reported even when nothing exists behind
  // it.
  const std::vector<Case> refused = {
      {"experiments/default/herd.duckdb", "laboratory layout: experiments is runtime-owned"},
      {"generations/x", "laboratory layout: generations is runtime-owned"},
      {"/etc/passwd", "laboratory layout: scenario file path must be relative and contained"},
      {"../herd/herd.yaml", "laboratory layout: scenario file path must be relative and contained"},
      {"", "laboratory layout: scenario file path must be relative and contained"},
      {std::string("seed/a\0b", 8), "laboratory layout: scenario file path must be relative and contained"},
      {"linked/secret.txt", std::string(kCrossesSymlink)},
      {"linked/missing/deeper.txt", std::string(kCrossesSymlink)},
      {"seed/link.csv", std::string(kCrossesSymlink)},
      {"seed/inside-link.csv", std::string(kCrossesSymlink)},
  };
  const LiveScenario live = Herd();
  for (const Case& c : refused) {
    EXPECT_THAT(service->FilePath(live, c.path), StatusIs(c.error)) << c.path;
    EXPECT_THAT(service->ReadFile(live, c.path), StatusIs(c.error)) << c.path;
  }
  // A step out and back in stays inside; a missing part under a real folder is accepted.
  EXPECT_EQ(*service->FilePath(live, "seed/../herd.yaml"), Folder() + "/herd.yaml");
  EXPECT_EQ(*service->FilePath(live, "seed/new/deeper/x.csv"), Folder() + "/seed/new/deeper/x.csv");
  EXPECT_EQ(*service->ReadFile(live, "seed/cows.csv"), "id\n1\n");
  // A source with no kind set is an error and does not fall back to some default file.
  EXPECT_THAT(live.ScenarioFilePath(ScenarioFileSource{}), StatusIs("scenario: unknown file source"));
}

// Tries writing and removing through a linked folder, a linked file, the runtime folders and a
// path that climbs out.
TEST_F(FilesTest, WritesStayInsideTheFolderAndNeverFollowALink) {
  fs::create_symlink(Root() + "/outside", Folder() + "/linked");
  fs::create_symlink(Root() + "/outside/secret.txt", Folder() + "/theme.yaml");
  LiveScenario live = Herd();
  for (std::string_view rel : {"linked/secret.txt", "linked/new.txt", "theme.yaml", "experiments/x.csv",
                               "generations/g/x.csv", "../outside/secret.txt"}) {
    EXPECT_FALSE(live.WriteScenarioFile(RelativeScenarioFile{std::string(rel)}, "pwned").ok()) << rel;
    EXPECT_FALSE(live.RemoveScenarioFile(RelativeScenarioFile{std::string(rel)}).ok()) << rel;
  }
  EXPECT_EQ(Get("outside/secret.txt"), "secret");
  EXPECT_FALSE(Exists("outside/new.txt"));
  // The path is refused before parent folders are made, so not even an empty runtime folder may
  // appear.
  EXPECT_FALSE(Exists("acme/dev/herd/experiments"));
  EXPECT_FALSE(Exists("acme/dev/herd/generations"));
  // A refused write must not replace the link with a regular file, nor may the removal delete it.
  EXPECT_TRUE(fs::is_symlink(Folder() + "/theme.yaml"));
  // Changes are reported only after success, so the refused calls leave no event.
  EXPECT_TRUE(recorder.With("changed").empty());
}

TEST_F(FilesTest, WriteAndRemoveRefreshAndReportTheFilesChange) {
  LiveScenario live = Herd();
  // The length of 5 keeps the trailing NUL, which shows that contents are handled as raw bytes.
  // Neither docs nor docs/img exists yet, so the write has to create both.
  ASSERT_THAT(live.WriteScenarioFile(RelativeScenarioFile{"docs/img/a.png"}, std::string("\x89PNG\0", 5)), IsOk());
  EXPECT_EQ(Get("acme/dev/herd/docs/img/a.png"), std::string("\x89PNG\0", 5));
  // Mode 0644: the owner may write, everybody may read.
  EXPECT_EQ(fs::status(Folder() + "/docs/img/a.png").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  ASSERT_THAT(live.RemoveScenarioFile(RelativeScenarioFile{"docs/img/a.png"}), IsOk());
  EXPECT_FALSE(Exists("acme/dev/herd/docs/img/a.png"));
  // Removing a file that is not there succeeds and still reports the change.
  ASSERT_THAT(live.RemoveScenarioFile(RelativeScenarioFile{"docs/never.md"}), IsOk());
  const std::string changed = "changed " + herd.ID.String() + " files";
  // One event each for the write, the removal and the removal of the file that never existed.
  EXPECT_EQ(recorder.With("changed"), (std::vector<std::string>{changed, changed, changed}));
  // No temporary file is left behind.
  for (const auto& entry : fs::recursive_directory_iterator(Folder())) {
    EXPECT_EQ(entry.path().filename().string().find(".ot-partial-"), std::string::npos) << entry.path();
  }
}

// Covers the two conditions in the order they are checked: the permission first, then the state of
// the content.
TEST_F(FilesTest, ChangesNeedWriteAndAStableScenario) {
  LiveScenario reader = Herd({.Read = true});
  EXPECT_THAT(reader.WriteScenarioFile(RelativeScenarioFile{"a.txt"}, "x"), StatusIs(models::ErrReadOnly.message()));
  EXPECT_THAT(reader.RemoveScenarioFile(RelativeScenarioFile{"seed/cows.csv"}),
              StatusIs(models::ErrReadOnly.message()));
  EXPECT_THAT(reader.SemanticModel(ctx, OSIRegenerate{}), StatusIs(models::ErrReadOnly.message()));
  // Puts the row into the middle of a move directly. The writer is loaded afterwards and may
  // write, so its refusal comes from the content state alone.
  Force("scenarios", "content_state = 'moving', pending_slug = 'elsewhere'", herd.ID.String());
  LiveScenario writer = Herd();
  EXPECT_THAT(writer.WriteScenarioFile(RelativeScenarioFile{"a.txt"}, "x"),
              StatusIs(models::ErrContentNotMutable.message()));
  // Neither the refused writes nor the refused removal may have touched the folder.
  EXPECT_FALSE(Exists("acme/dev/herd/a.txt"));
  EXPECT_TRUE(Exists("acme/dev/herd/seed/cows.csv"));
}

TEST_F(FilesTest, DocsAssetsTakePlainNamesOnly) {
  Put("acme/dev/herd/docs/herd.md", "# Herd\n");
  Put("acme/dev/herd/docs/chart.svg", "<svg/>");
  const LiveScenario live = Herd();
  EXPECT_EQ(*live.DocsMarkdown(), "# Herd\n");
  EXPECT_EQ(*live.DocsAsset("chart.svg"), "<svg/>");
  // The expected error is the one for the name itself, so these names are turned away before a
  // file is looked up. "x..y.svg" has no separator and is refused for its two dots.
  for (std::string_view bad : {"", "a/b.svg", "a\\b.svg", "..", "x..y.svg", "../herd.yaml"}) {
    EXPECT_THAT(live.DocsAsset(bad), StatusIs(printfmt::Sprintf("invalid docs asset name %q", bad))) << bad;
  }
}

TEST_F(FilesTest, ThemeIsOptionalButMustParse) {
  LiveScenario live = Herd();
  auto none = live.Theme();
  ASSERT_THAT(none, IsOk());
  // Absence is a successful result without a value, which is why the status is asserted before
  // this.
  EXPECT_FALSE(none->has_value());
  ASSERT_THAT(live.SaveTheme("brand: {\"500\": \"#123456\"}\nfg: black\nfonts: {mono: Iosevka}\n"), IsOk());
  auto theme = live.Theme();
  ASSERT_THAT(theme, IsOk());
  ASSERT_TRUE(theme->has_value());
  EXPECT_EQ((*theme)->Brand.S500, "#123456");
  EXPECT_EQ((*theme)->Fg, "black");
  EXPECT_EQ((*theme)->Fonts.Mono, "Iosevka");
  EXPECT_EQ(*live.ThemeSource(), "brand: {\"500\": \"#123456\"}\nfg: black\nfonts: {mono: Iosevka}\n");
  // Saving accepts text that is not valid YAML; the error appears when the theme is read back.
  ASSERT_THAT(live.SaveTheme("brand: [unclosed\n"), IsOk());
  EXPECT_THAT(live.Theme(), StatusIs(StartsWith("parsing scenario theme: ")));
}

TEST_F(FilesTest, VisualisationAndDocumentsAreFoundWithoutFollowingLinks) {
  const LiveScenario live = Herd();
  EXPECT_FALSE(live.HasViz());
  EXPECT_FALSE(live.HasDocuments());
  // The folder is still empty here, and that alone makes the scenario count as having documents.
  fs::create_directories(Folder() + "/documents");
  EXPECT_TRUE(live.HasDocuments());
  Put("acme/dev/herd/viz/index.html", "<html/>");
  EXPECT_TRUE(live.HasViz());
  EXPECT_EQ(*live.VizHTML(), "<html/>");
  fs::remove(Folder() + "/viz/index.html");
  // The link takes the name of the file just removed, and its target does exist, so a check that
  // followed links would answer true.
  fs::create_symlink(Root() + "/outside/secret.txt", Folder() + "/viz/index.html");
  EXPECT_FALSE(live.HasViz());
}

TEST_F(FilesTest, FileTreesLeaveOutRuntimeFoldersUnlessAsked) {
  Put("acme/dev/herd/experiments/default/herd.duckdb", "db");
  const LiveScenario live = Herd();
  auto package = live.PackageFiles(ctx);
  ASSERT_THAT(package, IsOk());
  std::vector<std::string> names;
  for (const auto& node : *package) names.push_back(node.Name);
  // Folders come before files, since by name alone "herd.yaml" would precede "seed". The
  // experiments folder is on disk but not listed.
  EXPECT_EQ(names, (std::vector<std::string>{"seed", "herd.yaml"}));
  // Drops earlier events so that the comparison below sees only what AllFiles causes: a single
  // wait for the experiments.
  recorder.Clear();
  auto all = live.AllFiles(ctx);
  ASSERT_THAT(all, IsOk());
  EXPECT_EQ(all->front().Name, "experiments");
  EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"await " + herd.ID.String()}));
}

// Three writes where the third fails: the first two come back as they were, byte for byte, and
// the folders made for a new file are gone again.
TEST_F(FilesTest, FailedWritesUndoTheEarlierOnes) {
  // Holds "id\n1\n" from the fixture, the state that both the failed batch and the restore action
  // must bring back.
  const std::string before = Get("acme/dev/herd/seed/cows.csv");
  auto wrote = WriteFiles(Folder(), {{"seed/cows.csv", "id\n2\n"},
                                     {"catalogs/new/menu.jsonl", "{}\n"},
                                     {"herd.yaml/inside", "x"}});  // a file where a folder is needed
  ASSERT_FALSE(wrote.ok());
  EXPECT_THAT(wrote.error().message(), StartsWith("creating scenario file directory: "));
  EXPECT_EQ(Get("acme/dev/herd/seed/cows.csv"), before);
  // Looks at the topmost folder, because both catalogs and catalogs/new were made for the new file
  // and both must go.
  EXPECT_FALSE(Exists("acme/dev/herd/catalogs"));
  EXPECT_EQ(Get("acme/dev/herd/herd.yaml"), kHerd);

  // On success the restore action puts everything back.
  auto restore = WriteFiles(Folder(), {{"seed/cows.csv", "id\n3\n"}, {"catalogs/new/menu.jsonl", "{}\n"}});
  // The writes stay in place until the returned action is called, so the new contents are checked
  // first.
  ASSERT_THAT(restore, IsOk());
  EXPECT_EQ(Get("acme/dev/herd/seed/cows.csv"), "id\n3\n");
  EXPECT_EQ(Get("acme/dev/herd/catalogs/new/menu.jsonl"), "{}\n");
  ASSERT_THAT((*restore)(), IsOk());
  EXPECT_EQ(Get("acme/dev/herd/seed/cows.csv"), before);
  EXPECT_FALSE(Exists("acme/dev/herd/catalogs"));
}

// Stricter than FilePath, which accepts a step out and back in: here "a/../b" is refused, not
// normalised. The length of 3 keeps the NUL inside the last entry.
TEST_F(FilesTest, SplitRelativeRefusesEveryUncleanForm) {
  for (std::string_view bad :
       std::vector<std::string_view>{"", "/a", "a//b", "a/./b", "a/../b", "a/", std::string_view("a\0b", 3)}) {
    EXPECT_FALSE(SplitRelative(bad).ok()) << bad;
  }
  // A dot within a name is fine; only whole components of dots are refused.
  EXPECT_EQ(*SplitRelative("a/b.c/d"), (std::vector<std::string>{"a", "b.c", "d"}));
}

// Writers of one scenario do not interleave: each file ends up with one writer's whole bytes.
TEST_F(FilesTest, ConcurrentWritesOfOneScenarioEachLandWhole) {
  // Four threads write the same file ten times each, every thread with its own letter from 'a' to
  // 'd', so a mix of two writers would show in the bytes.
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([this, w] {
      // Each thread loads its own scenario, so what orders the writers is the service they share
      // and not a common object.
      LiveScenario live = Herd();
      for (int i = 0; i < 10; ++i) {
        std::string bytes(1000, static_cast<char>('a' + w));
        // The folder "shared" does not exist at first, so the writers also meet while creating it.
        EXPECT_THAT(live.WriteScenarioFile(RelativeScenarioFile{"shared/file.txt"}, bytes), IsOk());
      }
    });
  }
  for (auto& t : writers) t.join();
  const std::string last = Get("acme/dev/herd/shared/file.txt");
  // Must hold before last[0] is read. Which writer comes last is open, so the content is compared
  // with its own first letter.
  ASSERT_EQ(last.size(), 1000u);
  EXPECT_EQ(last, std::string(1000, last[0]));
}

}  // namespace
}  // namespace ot::labscenario
