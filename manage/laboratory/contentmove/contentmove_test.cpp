// Content moves against the server and real folders in a scratch folder.
#include "manage/laboratory/contentmove/contentmove.h"

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "data/pg/stores/store_fixture_test.h"

namespace ot::contentmove {
namespace {

namespace fs = std::filesystem;
using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;
using stores::S;

constexpr std::string_view kBusy =
    "laboratory content move: beginning intent: move repository: row is busy or target slug conflicts: laboratory "
    "content is moving, missing, or conflicting";
constexpr std::string_view kBoth = "laboratory content move: source and target content both exist";

class ContentMoveTest : public stores::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    char pattern[] = "/tmp/contentmove-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    lab = Lab("acme");
    dev = Workbench(lab, "dev");
    alpha = Scenario(dev, "alpha");
    Scenario(dev, "beta");
  }
  void TearDown() override {
    fs::remove_all(root);
    StoreTest::TearDown();
  }

  Service Moves(Renamer rename = RenameNoReplace) {
    return Service(set.Labs, set.Workbenches, set.Scenarios, set.Moves, std::move(rename));
  }
  std::string Dir(std::string_view relative) { return root + "/" + std::string(relative); }
  void MakeFolder(std::string_view relative) {
    fs::create_directories(Dir(relative));
    std::ofstream(Dir(relative) + "/config.yaml") << "name: " << relative << "\n";
  }
  models::Scenario Row(const models::ScenarioID& id) {
    auto row = set.Scenarios->GetByID(ctx, id);
    EXPECT_THAT(row, IsOk());
    return row.value_or(models::Scenario{});
  }
  void ExpectReady(const models::Scenario& row, std::string_view slug) {
    EXPECT_EQ(row.Slug, S(slug));
    EXPECT_EQ(row.ContentState, models::ContentReady);
    EXPECT_FALSE(row.PendingSlug.has_value());
    EXPECT_EQ(row.MoveError, "");
  }
  Source MoveAlpha(std::string_view slug) {
    return contentmove::Scenario{root, alpha.ID, models::Slug(std::string(slug))};
  }

  std::string root;
  models::Lab lab;
  models::Workbench dev;
  models::Scenario alpha;
};

TEST_F(ContentMoveTest, RenamesTheFolderAndFinalisesTheRow) {
  MakeFolder("acme/dev/alpha");
  ASSERT_THAT(Moves().Move(ctx, MoveAlpha("gamma")), IsOk());
  ExpectReady(Row(alpha.ID), "gamma");
  EXPECT_FALSE(fs::exists(Dir("acme/dev/alpha")));
  EXPECT_TRUE(fs::exists(Dir("acme/dev/gamma/config.yaml")));

  // The shared workbenches keep their slugs; a personal one moves.
  User("u-ada");
  models::Workbench ada = Workbench(lab, "ada", models::WorkbenchPersonal, "u-ada");
  MakeFolder("acme/ada/s");
  ASSERT_THAT(Moves().Move(ctx, contentmove::Workbench{root, ada.ID, S("ada-2")}), IsOk());
  EXPECT_TRUE(fs::exists(Dir("acme/ada-2/s/config.yaml")));
  ASSERT_THAT(Moves().Move(ctx, contentmove::Lab{root, lab.ID, S("beta-lab")}), IsOk());
  EXPECT_TRUE(fs::exists(Dir("beta-lab/ada-2/s/config.yaml")));
  EXPECT_TRUE(fs::exists(Dir("beta-lab/dev/gamma/config.yaml")));
  EXPECT_EQ(set.Labs->GetByID(ctx, lab.ID)->Slug, S("beta-lab"));
}

TEST_F(ContentMoveTest, MoveToTheCurrentSlugRecordsNothing) {
  MakeFolder("acme/dev/alpha");
  ASSERT_THAT(Moves().Move(ctx, MoveAlpha("alpha")), IsOk());
  EXPECT_EQ(Row(alpha.ID), alpha);
  EXPECT_TRUE(fs::exists(Dir("acme/dev/alpha/config.yaml")));
}

TEST_F(ContentMoveTest, RefusedMovesChangeNoRow) {
  // A sibling's slug, and a slug another sibling is moving to.
  models::Scenario delta = Scenario(dev, "delta");
  ASSERT_THAT(set.Moves->BeginMove(ctx, models::MoveScenario{delta.ID, S("omega")}), IsOk());
  for (std::string_view taken : {"beta", "omega"}) {
    Status moved = Moves().Move(ctx, MoveAlpha(taken));
    ASSERT_FALSE(moved.ok()) << taken;
    EXPECT_TRUE(Is(moved.error(), models::ErrContentNotMutable));
    EXPECT_EQ(moved.error().message(), kBusy);
    EXPECT_EQ(Row(alpha.ID), alpha);
  }

  // A workbench or scenario under a moving lab is refused before any row changes.
  Force("labs", "content_state = 'moving', pending_slug = 'elsewhere'", lab.ID.String());
  for (const Source& source :
       std::vector<Source>{contentmove::Workbench{root, dev.ID, S("mine")}, MoveAlpha("gamma")}) {
    Status moved = Moves().Move(ctx, source);
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error().message(), models::ErrContentNotMutable.message());
  }
  EXPECT_EQ(Row(alpha.ID), alpha);
  EXPECT_EQ(*set.Workbenches->GetByID(ctx, dev.ID), dev);
}

TEST_F(ContentMoveTest, BadSlugsFailBeforeAnyRead) {
  // The id names no row: an error other than ParseSlug's would mean a read happened first.
  for (const std::string& bad : std::vector<std::string>{"Upper", std::string(64, 'a'), "a/b", "..", ""}) {
    Status moved = Moves().Move(ctx, contentmove::Scenario{root, models::ScenarioID{}, models::Slug(bad)});
    ASSERT_FALSE(moved.ok()) << bad;
    EXPECT_THAT(moved.error().message(), ::testing::StartsWith("invalid slug ")) << bad;
  }
}

TEST_F(ContentMoveTest, AbsentFolderFinalisesWithoutTouchingTheDisk) {
  ASSERT_THAT(Moves().Move(ctx, MoveAlpha("gamma")), IsOk());
  ExpectReady(Row(alpha.ID), "gamma");
  EXPECT_FALSE(fs::exists(Dir("acme")));
}

TEST_F(ContentMoveTest, BothFoldersPresentIsAConflictUntilOneIsRemoved) {
  MakeFolder("acme/dev/alpha");
  MakeFolder("acme/dev/gamma");
  EXPECT_THAT(Moves().Move(ctx, MoveAlpha("gamma")), StatusIs(std::string(kBoth)));
  models::Scenario row = Row(alpha.ID);
  EXPECT_EQ(row.ContentState, models::ContentConflict);
  EXPECT_EQ(row.PendingSlug, S("gamma"));
  EXPECT_EQ(row.MoveError, kBoth);
  EXPECT_TRUE(fs::exists(Dir("acme/dev/alpha/config.yaml")));

  Status other = Moves().Move(ctx, MoveAlpha("zeta"));
  ASSERT_FALSE(other.ok());
  EXPECT_TRUE(Is(other.error(), models::ErrContentNotMutable));

  fs::remove_all(Dir("acme/dev/gamma"));
  ASSERT_THAT(Moves().Move(ctx, MoveAlpha("gamma")), IsOk());
  ExpectReady(Row(alpha.ID), "gamma");
  EXPECT_TRUE(fs::exists(Dir("acme/dev/gamma/config.yaml")));
}

// The steps run one by one, as a crash between them would leave them.
TEST_F(ContentMoveTest, ResumesAfterACrashBetweenTheSteps) {
  MakeFolder("acme/dev/alpha");
  ASSERT_THAT(set.Moves->BeginMove(ctx, models::MoveScenario{alpha.ID, S("gamma")}), IsOk());
  // Crash before the rename: the next Move renames and finalises.
  ASSERT_THAT(Moves().Move(ctx, MoveAlpha("gamma")), IsOk());
  ExpectReady(Row(alpha.ID), "gamma");

  // Crash after the rename: the row is "moving", the old folder gone.
  ASSERT_THAT(set.Moves->BeginMove(ctx, models::MoveScenario{alpha.ID, S("delta")}), IsOk());
  fs::rename(Dir("acme/dev/gamma"), Dir("acme/dev/delta"));
  EXPECT_EQ(Row(alpha.ID).ContentState, models::ContentMoving);
  ASSERT_THAT(Moves().Move(ctx, MoveAlpha("delta")), IsOk());
  ExpectReady(Row(alpha.ID), "delta");
  EXPECT_TRUE(fs::exists(Dir("acme/dev/delta/config.yaml")));
}

TEST_F(ContentMoveTest, FailedRenamesAreRecordedOnTheRow) {
  MakeFolder("acme/dev/alpha");
  struct Case {
    std::string what;
    int code;
    models::ContentState state;
  };
  const Case cases[] = {{"not exist", ENOENT, models::ContentMissing}, {"denied", EACCES, models::ContentConflict}};
  for (const Case& c : cases) {
    Force("scenarios", "content_state = 'ready', pending_slug = NULL, move_error = ''", alpha.ID.String());
    Service moves = Moves([&](const std::string& from, const std::string&) -> Status {
      return Error::Typed(PathError{"rename", from, c.code});
    });
    Status moved = moves.Move(ctx, MoveAlpha("gamma"));
    ASSERT_FALSE(moved.ok()) << c.what;
    EXPECT_THAT(moved.error().message(), ::testing::StartsWith("laboratory content move: rename content: rename "));
    EXPECT_EQ(IsNotExist(moved.error()), c.code == ENOENT);
    models::Scenario row = Row(alpha.ID);
    EXPECT_EQ(row.ContentState, c.state) << c.what;
    EXPECT_EQ(row.MoveError, moved.error().message());
    EXPECT_EQ(row.Slug, S("alpha"));
    EXPECT_TRUE(fs::exists(Dir("acme/dev/alpha/config.yaml")));
  }
}

TEST_F(ContentMoveTest, FailuresOfTheBookkeepingAreReported) {
  MakeFolder("acme/dev/alpha");
  // The intent changes while the folder moves: finalisation is left pending.
  Service changing = Moves([&](const std::string& from, const std::string& to) -> Status {
    OT_RETURN_IF_ERROR(RenameNoReplace(from, to));
    Force("scenarios", "pending_slug = 'other'", alpha.ID.String());
    return {};
  });
  EXPECT_THAT(changing.Move(ctx, MoveAlpha("gamma")),
              StatusIs("laboratory content move: content moved but finalization remains pending: move repository: "
                       "move intent changed before completion"));
  EXPECT_EQ(Row(alpha.ID).ContentState, models::ContentMoving);
  EXPECT_TRUE(fs::exists(Dir("acme/dev/gamma")));

  // The intent vanishes and the rename fails: both failures come back, the move's first.
  Force("scenarios", "content_state = 'ready', pending_slug = NULL", alpha.ID.String());
  MakeFolder("acme/dev/alpha");
  Service vanishing = Moves([&](const std::string& from, const std::string&) -> Status {
    Force("scenarios", "pending_slug = 'other'", alpha.ID.String());
    return Error::Typed(PathError{"rename", from, EIO});
  });
  Status moved = vanishing.Move(ctx, contentmove::Scenario{root, alpha.ID, S("zeta")});
  ASSERT_FALSE(moved.ok());
  ASSERT_TRUE(moved.error().is_join());
  EXPECT_THAT(moved.error().message(), ::testing::StartsWith("laboratory content move: rename content: rename "));
  EXPECT_THAT(moved.error().message(), ::testing::EndsWith("\nmove repository: no matching move intent"));
}

TEST_F(ContentMoveTest, NeverRenamesThroughALinkedParent) {
  // A checkout holds the workbench folder as a link to a folder outside the labs root.
  const std::string outside = root + "-outside";
  fs::create_directories(outside + "/alpha");
  fs::create_directories(Dir("acme"));
  fs::create_symlink(outside, Dir("acme/dev"));
  Status moved = Moves().Move(ctx, MoveAlpha("gamma"));
  EXPECT_THAT(moved, StatusIs("laboratory content move: \"" + Dir("acme/dev") + "\" is not a folder"));
  EXPECT_TRUE(fs::exists(outside + "/alpha"));
  EXPECT_FALSE(fs::exists(outside + "/gamma"));
  EXPECT_EQ(Row(alpha.ID).ContentState, models::ContentConflict);
  fs::remove_all(outside);
}

// Two movers of one row each read the row's slug before either begins; once the first has
// completed, the second must not take an intent against the new slug while renaming from the slug
// it read, or the row would name a folder that no longer holds the content.
TEST_F(ContentMoveTest, ConcurrentMovesOfOneRowRenameOnce) {
  for (int round = 0; round < 5; ++round) {
    const std::string from = "s" + std::to_string(round);
    models::Scenario row = Scenario(dev, from);
    MakeFolder("acme/dev/" + from);
    const std::string targets[] = {from + "-a", round % 2 == 0 ? from + "-a" : from + "-b"};
    Service moves = Moves();
    std::thread first([&] { (void)moves.Move(ctx, contentmove::Scenario{root, row.ID, S(targets[0])}); });
    std::thread second([&] { (void)moves.Move(ctx, contentmove::Scenario{root, row.ID, S(targets[1])}); });
    first.join();
    second.join();
    // Whatever interleaving: the row names the one folder that holds the content.
    models::Scenario after = Row(row.ID);
    std::string named = after.ContentState == models::ContentReady ? after.Slug.String() : after.PendingSlug->String();
    EXPECT_TRUE(fs::exists(Dir("acme/dev/" + named + "/config.yaml"))) << named;
    int folders = 0;
    for (const std::string& slug : std::set<std::string>{from, targets[0], targets[1]})
      folders += fs::exists(Dir("acme/dev/" + slug));
    EXPECT_EQ(folders, 1);
    // A leftover pending move is finished by the next call with its slug.
    if (after.ContentState != models::ContentReady) {
      ASSERT_THAT(moves.Move(ctx, contentmove::Scenario{root, row.ID, *after.PendingSlug}), IsOk());
    }
    EXPECT_EQ(Row(row.ID).ContentState, models::ContentReady);
  }
}

}  // namespace
}  // namespace ot::contentmove
