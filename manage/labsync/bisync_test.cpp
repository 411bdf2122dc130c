/*
 * Runs whole sync passes between a scratch folder and an in-process HTTP bucket, then checks the
 * returned counters, the content on both sides, the logged lines and the baseline file. The usual
 * path is to fill one or both sides, run a pass that records the agreement in
 * .ot-gcs-sync/baseline.json, change something, and run a second pass whose decisions rest on that
 * baseline. The fixture owns folder, bucket, remote and logger, and GoogleTest builds a fresh one
 * per test, so no baseline carries over between tests. A last test checks the path filter by
 * itself.
 */
#include "manage/labsync/bisync.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "base/testing/scratch_dir.h"
#include "base/testing/status_matchers.h"
#include "manage/labsync/fake_object_store_test_util.h"

namespace ot::labsync {
namespace {

namespace fs = std::filesystem;
using ::ot::testing::StatusIs;
using testing::FakeObjectStore;
using testing::HttpRemote;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* kPrefix = "dev-acme";

// Builds the full object name as HttpRemote does, so "wb/a.csv" becomes "dev-acme/wb/a.csv". Calls
// on store_ need this form, while Local and WriteLocal take the relative path.
std::string Key(const std::string& rel) { return std::string(kPrefix) + "/" + rel; }

// A file that cannot be opened reads as an empty string, so tests check existence separately where
// missing and empty must differ.
std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Refuses every folder at or below `busy`.
class BusyFolder final : public PathLock {
 public:
  // The folder is compared as text with the absolute paths a pass asks for, so it is given without
  // a trailing slash.
  explicit BusyFolder(std::string busy) : busy_(std::move(busy)) {}
  std::pair<Release, bool> ReadAccess(const std::string& dir) const override { return Answer(dir); }
  std::pair<Release, bool> WriteAccess(const std::string& dir) const override { return Answer(dir); }

 private:
  // The added "/" keeps siblings free: with "/t/acme/exp" busy, "/t/acme/exp/run" is refused but
  // "/t/acme/expo" is granted. A grant carries a release that does nothing, since no lock is held.
  std::pair<Release, bool> Answer(const std::string& dir) const {
    if (dir == busy_ || dir.starts_with(busy_ + "/")) return {{}, false};
    return {[] {}, true};
  }
  std::string busy_;
};

class BisyncTest : public ::testing::Test {
 protected:
  // Members are built in declaration order: remote_ reads the port of store_ in its constructor,
  // so store_ has to be running by then.
  BisyncTest()
      : store_("labs"),
        remote_(store_, kPrefix),
        logger_([this](std::string_view line) {
          std::lock_guard lock(mu_);
          lines_.emplace_back(line);
        }, log::Level::kDebug) {}

  // The lab is a subfolder of the scratch folder, which leaves room beside it for files a pass
  // must not touch. The fixture does not create it; the first WriteLocal or an explicit
  // create_directories does.
  std::string root() const { return (lab_ / "acme").string(); }
  fs::path Local(const std::string& rel) const { return fs::path(root()) / rel; }
  void WriteLocal(const std::string& rel, const std::string& bytes) { lab_.Write("acme/" + rel, bytes); }

  // Hands the result back unjudged, for tests that expect a failure or need a lock.
  Result<BisyncStats> Pass(const BisyncScope& scope = FullTree{}, const PathLock* paths = nullptr) {
    return BisyncOnce(ctx_, root(), remote_, scope, paths, logger_);
  }
  // A failed pass marks the test as failed and yields zero counters, so the caller can go on
  // without reading an absent value.
  BisyncStats CleanPass(const BisyncScope& scope = FullTree{}) {
    auto stats = Pass(scope);
    EXPECT_TRUE(stats.ok()) << stats.error().message();
    return stats.ok() ? *stats : BisyncStats{};
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // A lab where both sides agree on `n` files f0..f<n-1>.
  void Agreed(int n) {
    // Each file gets its own content, "x0", "x1" and so on.
    for (int i = 0; i < n; ++i) WriteLocal("d/f" + std::to_string(i), "x" + std::to_string(i));
    CleanPass();
    // The exact count also shows that the baseline file was not uploaded with the rest. A failed
    // ASSERT here leaves only this helper, not the calling test.
    ASSERT_EQ(store_.Objects().size(), static_cast<size_t>(n));
  }

  Context ctx_ = Context::Background();
  ot::testing::ScratchDir lab_{"labsync-bisync"};
  FakeObjectStore store_;
  HttpRemote remote_;
  // Guards lines_, which the logger's sink appends to. Both are declared before logger_, so they
  // outlive it and the sink has no dead member to write to.
  std::mutex mu_;
  std::vector<std::string> lines_;
  log::Logger logger_;
};

TEST_F(BisyncTest, FirstPassCopiesEachWayAndLetsLocalWinConflicts) {
  WriteLocal("wb/local.csv", "local");
  WriteLocal("wb/both.csv", "mine");
  store_.Put(Key("wb/remote.csv"), "remote");
  store_.Put(Key("wb/both.csv"), "theirs");

  BisyncStats stats = CleanPass();
  // One upload for local.csv, one download for remote.csv, and one upload for both.csv: the
  // conflict costs a single transfer and no deletion.
  EXPECT_EQ(stats, (BisyncStats{.Transfers = 3}));
  auto objects = store_.Objects();
  EXPECT_EQ(objects.at(Key("wb/local.csv")).bytes, "local");
  EXPECT_EQ(objects.at(Key("wb/both.csv")).bytes, "mine");
  EXPECT_EQ(Read(Local("wb/remote.csv")), "remote");
  EXPECT_THAT(Lines(), Contains(HasSubstr("lab sync: content changed on both sides; local wins")));

  // Agreement: the next pass does nothing, so the stored times and generations read back exactly.
  EXPECT_EQ(CleanPass(), BisyncStats{});
  EXPECT_TRUE(fs::exists(Local(".ot-gcs-sync/baseline.json")));
  // The temporary name must be gone once the pass has ended, which leaves only the finished
  // baseline.
  EXPECT_FALSE(fs::exists(Local(".ot-gcs-sync/baseline.json.tmp")));
  EXPECT_EQ(store_.Objects().count(Key(".ot-gcs-sync/baseline.json")), 0u);
}

TEST_F(BisyncTest, DeletionsTravelBothWaysAndPruneEmptyFolders) {
  WriteLocal("a/gone-here.csv", "1");
  WriteLocal("b/deep/gone-there.csv", "2");
  WriteLocal("keep.csv", "3");
  CleanPass();

  // Each side loses a different file, so one deletion has to travel up and the other down.
  fs::remove(Local("a/gone-here.csv"));
  store_.Remove(Key("b/deep/gone-there.csv"));
  EXPECT_EQ(CleanPass(), (BisyncStats{.Deletes = 2}));
  EXPECT_EQ(store_.Objects().count(Key("a/gone-here.csv")), 0u);
  EXPECT_FALSE(fs::exists(Local("b")));  // emptied folders go, up to the lab folder
  EXPECT_TRUE(fs::exists(Local("keep.csv")));
  EXPECT_TRUE(fs::exists(root()));
  // Both deleted names contain "gone", so this one check shows that both entries left the
  // baseline.
  EXPECT_THAT(Read(Local(".ot-gcs-sync/baseline.json")), Not(HasSubstr("gone")));
}

TEST_F(BisyncTest, ChangedCopyComesBackWhenTheOtherSideDeleted) {
  WriteLocal("edited.csv", "v1");
  WriteLocal("rewritten.csv", "v1");
  CleanPass();

  fs::remove(Local("rewritten.csv"));
  store_.Put(Key("rewritten.csv"), "v2");  // new generation
  store_.Remove(Key("edited.csv"));
  // The new text is longer than "v1", so the edit shows in the size even if the file time did not
  // move.
  WriteLocal("edited.csv", "v2, longer");
  // One download and one upload, with no deletion: a change on one side outweighs a deletion on
  // the other.
  EXPECT_EQ(CleanPass(), (BisyncStats{.Transfers = 2}));
  EXPECT_EQ(Read(Local("rewritten.csv")), "v2");
  EXPECT_EQ(store_.Objects().at(Key("edited.csv")).bytes, "v2, longer");
}

// One row of the guard table: baseline files are agreed on, deleted of them are removed from disk,
// and carried_out says whether the bucket loses them too. The name becomes part of the test name,
// so it keeps to letters, digits and underscores.
struct GuardCase {
  const char* name;
  int baseline;
  int deleted;
  bool carried_out;
};

class GuardTest : public BisyncTest, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(GuardTest, MassDeletionsAreCopiedBackInstead) {
  const GuardCase& c = GetParam();
  Agreed(c.baseline);
  for (int i = 0; i < c.deleted; ++i) fs::remove(Local("d/f" + std::to_string(i)));
  BisyncStats stats = CleanPass();
  if (c.carried_out) {
    EXPECT_EQ(stats.Deletes, c.deleted);
    EXPECT_EQ(store_.Objects().size(), static_cast<size_t>(c.baseline - c.deleted));
  } else {
    // Comparing the whole struct also proves that Deletes stayed at zero; each missing file counts
    // as one download.
    EXPECT_EQ(stats, (BisyncStats{.Transfers = c.deleted}));
    EXPECT_EQ(store_.Objects().size(), static_cast<size_t>(c.baseline));
    for (int i = 0; i < c.deleted; ++i) EXPECT_TRUE(fs::exists(Local("d/f" + std::to_string(i))));
    EXPECT_THAT(Lines(), Contains(HasSubstr("lab sync: refusing suspicious mass-delete")));
  }
}

// The rows fit a limit of half the baseline, rounded down, but at least three: 6 gives 3, 9 gives
// 4, 10 gives 5. Reaching the limit is allowed and one more is refused. With a single file, half
// would be 0, so only the floor of three lets its deletion through.
INSTANTIATE_TEST_SUITE_P(Limits, GuardTest,
                         ::testing::Values(GuardCase{"six_limit_three_refuses_four", 6, 4, false},
                                           GuardCase{"six_limit_three_allows_three", 6, 3, true},
                                           GuardCase{"ten_limit_five_allows_five", 10, 5, true},
                                           GuardCase{"ten_limit_five_refuses_six", 10, 6, false},
                                           GuardCase{"nine_limit_four_allows_four", 9, 4, true},
                                           GuardCase{"nine_limit_four_refuses_five", 9, 5, false},
                                           GuardCase{"one_limit_floor_three", 1, 1, true}),
                         [](const ::testing::TestParamInfo<GuardCase>& p) { return std::string(p.param.name); });

TEST_F(BisyncTest, RemoteDeletionsBeyondTheLimitAreDownloadedBack) {
  Agreed(6);
  // Four deletions against six baseline files exceed the limit of three, this time on the bucket's
  // side. The copies still on disk are uploaded again, so the objects return.
  for (int i = 0; i < 4; ++i) store_.Remove(Key("d/f" + std::to_string(i)));
  EXPECT_EQ(CleanPass(), (BisyncStats{.Transfers = 4}));
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(store_.Objects().contains(Key("d/f" + std::to_string(i))));
}

TEST_F(BisyncTest, DeliberateDeletionsPassTheGuard) {
  Agreed(6);
  // These objects have neither a local file nor a baseline entry; only DeletedGlobs can cause
  // their removal.
  for (int i = 0; i < 3; ++i) store_.Put(Key("old/s" + std::to_string(i)), "stale");
  // Four missing files out of six are over the limit, so the guard has to act on d/ in the same
  // pass that clears old/.
  for (int i = 0; i < 4; ++i) fs::remove(Local("d/f" + std::to_string(i)));
  IncludeOnly scope{.IncludeGlobs = {"/d/**"}, .DeletedGlobs = {"/old/**"}};
  BisyncStats stats = CleanPass(scope);
  EXPECT_EQ(stats.Deletes, 3);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(store_.Objects().contains(Key("old/s" + std::to_string(i))));
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(store_.Objects().contains(Key("d/f" + std::to_string(i))));
}

TEST_F(BisyncTest, BusyFolderIsSkippedAndKeepsItsBaselineEntry) {
  WriteLocal("exp/run/data.db", "v1");
  WriteLocal("free.csv", "v1");
  CleanPass();
  WriteLocal("exp/run/data.db", "v2 changed");
  BusyFolder busy(root() + "/exp");
  // Uses Pass directly because CleanPass takes no lock.
  auto stats = Pass(FullTree{}, &busy);
  ASSERT_TRUE(stats.ok());
  // The changed file is counted as skipped rather than as an error, and free.csv needs no work.
  EXPECT_EQ(*stats, (BisyncStats{.Skipped = 1}));
  EXPECT_THAT(Lines(), Contains(HasSubstr("lab sync: directory busy; will retry next pass")));
  EXPECT_EQ(store_.Objects().at(Key("exp/run/data.db")).bytes, "v1");
  // The kept entry makes the next pass try the same upload again.
  EXPECT_EQ(CleanPass(), (BisyncStats{.Transfers = 1}));
  EXPECT_EQ(store_.Objects().at(Key("exp/run/data.db")).bytes, "v2 changed");
}

TEST_F(BisyncTest, CorruptBaselineBootstrapsWithAWarning) {
  WriteLocal("a.csv", "1");
  CleanPass();
  // Three ways to be unreadable: broken JSON, valid JSON that is not an object, and an entry whose
  // size is not a whole number.
  for (const char* bad : {"{not json", "null", R"({"a.csv":{"size":1.5}})"}) {
    WriteLocal(".ot-gcs-sync/baseline.json", bad);
    // With a readable baseline this would count as a local deletion and remove the object.
    fs::remove(Local("a.csv"));
    // Without a baseline nothing is deleted: the object comes back.
    EXPECT_EQ(CleanPass(), (BisyncStats{.Transfers = 1})) << bad;
    EXPECT_TRUE(fs::exists(Local("a.csv")));
  }
  EXPECT_THAT(Lines(), Contains(HasSubstr("lab sync: baseline unreadable; bootstrapping this pass")));
}

TEST_F(BisyncTest, EntriesOutsideTheScopeSurvive) {
  WriteLocal("in/a.csv", "1");
  WriteLocal("out/b.csv", "2");
  CleanPass();
  // The file vanishes from both sides, yet the scoped pass must not take that as a reason to drop
  // its entry.
  fs::remove_all(Local("out"));
  store_.Remove(Key("out/b.csv"));
  EXPECT_EQ(CleanPass(IncludeOnly{.IncludeGlobs = {"/in/**"}}), BisyncStats{});
  EXPECT_THAT(Read(Local(".ot-gcs-sync/baseline.json")), HasSubstr("out/b.csv"));
}

TEST_F(BisyncTest, SameSizeEditWithRestoredTimeIsNotUploaded) {
  WriteLocal("a.csv", "aaaa");
  CleanPass();
  struct stat before;
  ASSERT_EQ(::lstat(Local("a.csv").c_str(), &before), 0);
  WriteLocal("a.csv", "bbbb");
  // Restores the times at full nanosecond precision; a rounded value would look like an edit.
  timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, Local("a.csv").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  // Both texts are four bytes long and the time matches, so the pass sees no change. This pins
  // down that content alone is not compared.
  EXPECT_EQ(CleanPass(), BisyncStats{});
  EXPECT_EQ(store_.Objects().at(Key("a.csv")).bytes, "aaaa");
}

TEST_F(BisyncTest, MissingLabFolderFailsBeforeAnythingIsWritten) {
  // Gives the pass something to download, so a folder that is still missing afterwards shows that
  // it stopped earlier.
  store_.Put(Key("a.csv"), "1");
  auto stats = Pass();
  EXPECT_THAT(Status(stats.ok() ? Status{} : Status(stats.error())),
              StatusIs(HasSubstr("lab sync: listing local tree " + root() + ": ")));
  EXPECT_FALSE(fs::exists(root()));
  EXPECT_THAT(BisyncOnce(ctx_, "", remote_, FullTree{}, nullptr, logger_).error().message(),
              "lab sync: empty local root");
}

TEST_F(BisyncTest, ListingFailureEndsThePassUntouched) {
  WriteLocal("a.csv", "1");
  store_.FailListingFromPage(0);
  auto stats = Pass();
  ASSERT_FALSE(stats.ok());
  EXPECT_THAT(stats.error().message(), HasSubstr("lab sync: listing remote: "));
  // Not even the state folder may appear, since a later pass would read what is in it.
  EXPECT_FALSE(fs::exists(Local(".ot-gcs-sync")));
  EXPECT_EQ(store_.Uploads(), 0);
}

TEST_F(BisyncTest, ObjectNamesThatLeaveTheFolderNeverReachTheDisk) {
  fs::create_directories(root());
  lab_.Write("sentinel", "keep me");
  // Every name begins with "dev-acme/", so the listing returns it, and what follows the prefix is
  // the bad part: "dev-acme//abs" leaves "/abs". They are stored without Key because the prefix is
  // already in place.
  for (const char* name : {"dev-acme/sc/../../../../outside", "dev-acme/..\\x", "dev-acme/a//b", "dev-acme/./c",
                           "dev-acme//abs", "dev-acme/../sentinel"}) {
    store_.Put(name, "evil");
  }
  store_.Put(Key("fine/ok.csv"), "ok");
  // "**" admits every text, so only the name check stands in the way.
  BisyncStats stats = CleanPass(IncludeOnly{.IncludeGlobs = {"**"}});
  EXPECT_EQ(stats.Transfers, 1);
  EXPECT_EQ(Read(lab_ / "sentinel"), "keep me");
  std::set<std::string> outside;
  // Looks at the scratch folder's top level, where a name that climbed out of the lab would show
  // up.
  for (const auto& e : fs::directory_iterator(lab_.path())) outside.insert(e.path().filename().string());
  EXPECT_EQ(outside, (std::set<std::string>{"acme", "sentinel"}));
  EXPECT_EQ(Read(Local("fine/ok.csv")), "ok");
  EXPECT_THAT(Lines(), Contains(HasSubstr("not a plain relative path")));
  EXPECT_EQ(store_.Objects().size(), 7u);  // none of the odd names was deleted either
}

TEST_F(BisyncTest, LinksAreNeitherUploadedNorWrittenThrough) {
  fs::create_directories(root());
  lab_.Write("secret/key.pem", "secret");
  fs::create_symlink(lab_ / "secret/key.pem", Local("key.pem"));
  fs::create_directory_symlink(lab_ / "secret", Local("linked"));
  // The object's path runs through the linked folder, so a plain write would land in secret/.
  store_.Put(Key("linked/planted.csv"), "planted");
  BisyncStats stats = CleanPass();
  EXPECT_FALSE(store_.Objects().contains(Key("key.pem")));
  // Following the folder link while listing would have offered the key under this name.
  EXPECT_FALSE(store_.Objects().contains(Key("linked/key.pem")));
  EXPECT_FALSE(fs::exists(lab_ / "secret/planted.csv"));
  EXPECT_EQ(stats.Errors, 1);  // the download through the link, retried and refused each pass
}

TEST(PlainRelativePathTest, RefusesEveryEscape) {
  for (const char* bad : {"", ".", "..", "a/../../x", "/x", "a\\b", "a//b", "a/", "./a"}) {
    EXPECT_FALSE(IsPlainRelativePath(bad)) << bad;
  }
  // The length is explicit because a plain C string would end at the NUL and be tested as "a".
  EXPECT_FALSE(IsPlainRelativePath(std::string_view("a\0b", 3)));
  // Dots within a longer name are fine; only a whole component of "." or ".." is refused.
  for (const char* good : {"a", "a/b.csv", ".github/x", "..a/b", "a..b"}) EXPECT_TRUE(IsPlainRelativePath(good)) << good;
}

}  // namespace
}  // namespace ot::labsync
