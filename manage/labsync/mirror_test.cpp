/*
 * Drives MirrorManager and BisyncMirror against a fake object store and a scratch folder, then
 * checks status codes, log lines, health reports and the objects left in the store. EnsureMirror
 * starts a loop that opens its remote through the fixture's opener, and ChangeScope edits the
 * lab's globs and requests passes. The fixture's manager has a one-hour interval, so exact counts
 * can be compared right after a call. Logger, opener and test body share the recorded lines and
 * opener calls under one mutex. Where a test needs a particular interleaving, it holds a listing
 * at GatedRemote's gate or takes the lab's lock.
 */
#include "manage/labsync/mirror.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>

#include "base/testing/scratch_dir.h"
#include "base/testing/status_matchers.h"
#include "manage/labsync/fake_object_store_test_util.h"

namespace ot::labsync {
namespace {

namespace fs = std::filesystem;
using testing::FakeObjectStore;
using testing::HttpRemote;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The store's remote, with every listing counted and, while the gate is shut, held.
class GatedRemote final : public Remote {
 public:
  GatedRemote(const FakeObjectStore& store, std::string prefix) : inner_(store, std::move(prefix)) {}
  Result<std::map<std::string, int64_t>> List(const Context& ctx) override {
    {
      std::unique_lock lock(mu_);
      // The count goes up before the gate is waited on, so WaitListings can return while this
      // listing is still held. Counting after the wait would leave the test and the held pass
      // waiting for each other.
      ++listings_;
      // One condition variable serves both the held listings and WaitListings, so notify_all is
      // needed: a single wake-up could go to a waiter whose condition has not changed.
      cv_.notify_all();
      cv_.wait(lock, [&] { return open_; });
    }
    // The real listing runs after mu_ is released, so the gate and the counter stay usable from
    // the test thread meanwhile.
    return inner_.List(ctx);
  }
  Status Download(const Context& ctx, const std::string& rel, const std::string& local) override {
    return inner_.Download(ctx, rel, local);
  }
  Result<int64_t> Upload(const Context& ctx, const std::string& rel, const std::string& local) override {
    return inner_.Upload(ctx, rel, local);
  }
  Status Delete(const Context& ctx, const std::string& rel) override { return inner_.Delete(ctx, rel); }

  void Shut() {
    std::lock_guard lock(mu_);
    open_ = false;
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void WaitListings(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return listings_ >= n; });
  }
  int Listings() {
    std::lock_guard lock(mu_);
    return listings_;
  }

 private:
  HttpRemote inner_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = true;
  int listings_ = 0;
};

struct Opened {
  std::string bucket, prefix, key;
};

// Declaration order matters here. The logger's callback and the opener both use members through
// this, and the manager keeps a pointer to logger_, so manager_ is declared last: it is built
// after everything it uses and its reference is dropped first.
class MirrorTest : public ::testing::Test {
 protected:
  MirrorTest()
      : store_("labs"),
        logger_([this](std::string_view line) {
          std::lock_guard lock(mu_);
          lines_.emplace_back(line);
        }, log::Level::kDebug),
        // Timed passes are far off: the tests drive passes by request.
        manager_(std::make_shared<MirrorManager>(nullptr, Opener(), &logger_, std::chrono::hours(1))) {}

  RemoteOpener Opener() {
    return [this](const Context&, const std::string& bucket, const std::string& prefix,
                  const std::string& key) -> Result<std::shared_ptr<Remote>> {
      std::lock_guard lock(mu_);
      // The call is recorded before the failure check, so OpenedCalls counts failed opens as well
      // as successful ones.
      opened_.push_back({bucket, prefix, key});
      if (!fail_open_.empty()) return Fail(Error::New(fail_open_));
      auto remote = std::make_shared<GatedRemote>(store_, prefix);
      last_remote_ = remote;
      return std::shared_ptr<Remote>(remote);
    };
  }
  // Repeated calls with the same bucket give equal requests, which is what lets a test provoke
  // kAlreadyRunning. Dir is only named here; a test that needs the folder creates it.
  MirrorRequest Request(const std::string& bucket = "labs") const {
    return {.LabID = "lab-1", .Bucket = bucket, .Dir = (lab_ / "acme").string(), .Prefix = "dev-acme", .GCSKey = "key-1"};
  }
  int Count(std::string_view text) {
    std::lock_guard lock(mu_);
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(),
                                          [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }
  std::vector<Opened> OpenedCalls() {
    std::lock_guard lock(mu_);
    return opened_;
  }

  Context ctx_ = Context::Background();
  ot::testing::ScratchDir lab_{"labsync-mirror"};
  FakeObjectStore store_;
  std::mutex mu_;
  std::vector<std::string> lines_;
  std::vector<Opened> opened_;
  std::string fail_open_;
  std::shared_ptr<GatedRemote> last_remote_;
  log::Logger logger_;
  std::shared_ptr<MirrorManager> manager_;
};

TEST_F(MirrorTest, SameRequestRunsOnceAndAnyChangeRestarts) {
  fs::create_directories(lab_ / "acme");
  EXPECT_EQ(manager_->EnsureMirror(Request()), MirrorStatus::kStarted);
  EXPECT_EQ(manager_->EnsureMirror(Request()), MirrorStatus::kAlreadyRunning);
  // No wait is needed: without a lease, EnsureMirror returns after the first pass has finished.
  // The count of 1 also shows that the repeated request ran no second pass.
  EXPECT_EQ(Count("lab sync: pass complete"), 1);

  // A rotated key and a moved lab each restart the mirror with the new values.
  MirrorRequest rotated = Request();
  rotated.GCSKey = "key-2";
  EXPECT_EQ(manager_->EnsureMirror(rotated), MirrorStatus::kStarted);
  MirrorRequest moved = rotated;
  moved.Dir = (lab_ / "acme-moved").string();
  moved.Prefix = "dev-acme-moved";
  fs::create_directories(moved.Dir);
  std::ofstream(fs::path(moved.Dir) / "new.csv") << "in the new folder";
  EXPECT_EQ(manager_->EnsureMirror(moved), MirrorStatus::kStarted);
  auto calls = OpenedCalls();
  // Three opens for four calls: the first start, the new key and the new folder. The
  // kAlreadyRunning call opened nothing.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].key, "key-2");
  EXPECT_EQ(calls[2].prefix, "dev-acme-moved");
  // The new folder's files reach the new prefix once the scope admits them.
  ASSERT_TRUE(manager_->ChangeScope(ctx_, "lab-1", IncludePath{"/**"}).ok());
  EXPECT_TRUE(store_.Objects().contains("dev-acme-moved/new.csv"));

  EXPECT_EQ(manager_->EnsureMirror(Request("other-bucket")), MirrorStatus::kStarted);
  EXPECT_EQ(OpenedCalls().back().bucket, "other-bucket");
  EXPECT_TRUE(manager_->MirrorHealth("lab-1").Running);

  // An empty bucket means that mirroring is off for the lab: the running loop is stopped, and
  // since this is a wanted stop, the health report carries no error.
  EXPECT_EQ(manager_->EnsureMirror(Request("")), MirrorStatus::kNotConfigured);
  MirrorHealthReport stopped = manager_->MirrorHealth("lab-1");
  EXPECT_FALSE(stopped.Running);
  EXPECT_EQ(stopped.LastError, "");
}

TEST_F(MirrorTest, FailingOpenerIsReportedAndRetriedByTheNextEnsure) {
  fail_open_ = "no credentials for bucket";
  // The status is kStarted even though the opener fails, because the failure belongs to the loop
  // and shows up only in the log and the health report.
  EXPECT_EQ(manager_->EnsureMirror(Request()), MirrorStatus::kStarted);
  // The loop's thread logs the failure: wait for the warning rather than racing it.
  for (int i = 0; i < 500 && Count("lab mirror failed to start; next sync retries") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(Count("lab mirror failed to start; next sync retries"), 1);
  // The loop removes itself after the warning; wait for that through the health report.
  MirrorHealthReport health;
  // Polling is bounded at 500 rounds of 5 ms, about 2.5 seconds, after which the expectations
  // below fail instead of the test hanging. The report is assigned inside the condition, so the
  // last one read is the one checked.
  for (int i = 0; i < 500 && (health = manager_->MirrorHealth("lab-1")).Running; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(health.Running);
  EXPECT_EQ(health.LastError, "no credentials for bucket");

  fail_open_.clear();
  fs::create_directories(lab_ / "acme");
  EXPECT_EQ(manager_->EnsureMirror(Request()), MirrorStatus::kStarted);
  EXPECT_TRUE(manager_->MirrorHealth("lab-1").Running);
  // One failed open plus one successful one; the failed loop did not retry by itself.
  EXPECT_EQ(OpenedCalls().size(), 2u);
}

TEST_F(MirrorTest, ThrowingOpenerIsCaughtAsAStartError) {
  // Replacing the opener before the first EnsureMirror makes the loop use the throwing one. The
  // exception has to be caught and turned into LastError, since one escaping a std::thread would
  // end the process.
  manager_->SetRemoteOpener([](const Context&, const std::string&, const std::string&,
                               const std::string&) -> Result<std::shared_ptr<Remote>> {
    throw std::runtime_error("opener blew up");
  });
  EXPECT_EQ(manager_->EnsureMirror(Request()), MirrorStatus::kStarted);
  MirrorHealthReport health;
  for (int i = 0; i < 500 && (health = manager_->MirrorHealth("lab-1")).Running; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(health.LastError, "opener blew up");
}

TEST_F(MirrorTest, RequestsDuringAPassShareTheNextOne) {
  fs::create_directories(lab_ / "acme");
  ASSERT_EQ(manager_->EnsureMirror(Request()), MirrorStatus::kStarted);
  // EnsureMirror has returned after a first pass, so the opener has already run and last_remote_
  // is the remote this loop lists.
  std::shared_ptr<GatedRemote> remote = last_remote_;
  ASSERT_NE(remote, nullptr);
  ASSERT_TRUE(manager_->ChangeScope(ctx_, "lab-1", IncludePath{"/a/**"}).ok());
  int before = remote->Listings();

  remote->Shut();
  auto blocked = std::async(std::launch::async, [&] { return manager_->ChangeScope(ctx_, "lab-1", IncludePath{"/b/**"}); });
  // Without this wait the three requests could all be queued before any pass began and share a
  // single listing, giving before + 1.
  remote->WaitListings(before + 1);  // that pass is inside its listing now
  auto one = std::async(std::launch::async, [&] { return manager_->ChangeScope(ctx_, "lab-1", IncludePath{"/c/**"}); });
  auto two = std::async(std::launch::async, [&] { return manager_->ChangeScope(ctx_, "lab-1", IncludePath{"/d/**"}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let both queue behind the pass
  remote->Open();
  EXPECT_TRUE(blocked.get().ok());
  EXPECT_TRUE(one.get().ok());
  EXPECT_TRUE(two.get().ok());
  // One listing for the held pass and one shared by both queued requests. With before at 2 the
  // result is 4; a pass for each request would give 5. The held pass cannot serve the later two,
  // as it began before their globs were added.
  EXPECT_EQ(remote->Listings(), before + 2);
}

TEST_F(MirrorTest, HealthFollowsPassOutcomes) {
  fs::create_directories(lab_ / "acme");
  ASSERT_EQ(manager_->EnsureMirror(Request()), MirrorStatus::kStarted);
  MirrorHealthReport ok = manager_->MirrorHealth("lab-1");
  EXPECT_TRUE(ok.Running);
  EXPECT_NE(ok.LastSync, std::chrono::system_clock::time_point{});
  EXPECT_EQ(ok.LastError, "");

  // Listings fail from the first page on; the -1 further down turns the failure off again.
  store_.FailListingFromPage(0);
  EXPECT_THAT(manager_->ChangeScope(ctx_, "lab-1", IncludePath{"/x/**"}), ot::testing::StatusIs(HasSubstr("listing remote")));
  MirrorHealthReport failed = manager_->MirrorHealth("lab-1");
  EXPECT_THAT(failed.LastError, HasSubstr("lab sync: listing remote"));
  // A failed pass sets LastError but leaves LastSync at the last good pass, so the report still
  // tells how old the synced state is.
  EXPECT_EQ(failed.LastSync, ok.LastSync);

  store_.FailListingFromPage(-1);
  // A download through a linked folder fails that file only: still a successful sync.
  fs::create_directory_symlink(lab_.path(), lab_ / "acme" / "link");
  store_.Put("dev-acme/link/planted.csv", "x");
  ASSERT_TRUE(manager_->ChangeScope(ctx_, "lab-1", IncludePath{"/**"}).ok());
  EXPECT_EQ(manager_->MirrorHealth("lab-1").LastError, "");
  EXPECT_EQ(Count("file_errors=1"), 1);
}

TEST_F(MirrorTest, ScopeChangesReachMirrorsStartedLater) {
  lab_.Write("acme/wb/sc/config.yaml", "scenario");
  lab_.Write("acme/wb/other/config.yaml", "not opened");
  // The change is stored for the lab even though nothing runs yet, and the first pass of a mirror
  // started later already uses it.
  ASSERT_TRUE(manager_->ChangeScope(ctx_, "lab-1", IncludePath{"/wb/sc/**"}).ok());  // no mirror: set only
  EXPECT_TRUE(store_.Objects().empty());
  ASSERT_EQ(manager_->EnsureMirror(Request()), MirrorStatus::kStarted);
  EXPECT_TRUE(store_.Objects().contains("dev-acme/wb/sc/config.yaml"));
  EXPECT_FALSE(store_.Objects().contains("dev-acme/wb/other/config.yaml"));

  EXPECT_THAT(manager_->ChangeScope(ctx_, "lab-1", ScopeChange{}),
              ot::testing::StatusIs("lab sync: nil or unknown scope change <nil>"));
}

TEST_F(MirrorTest, DeletedPathRemovesRemoteCopiesAndLeavesTheListWhenClean) {
  lab_.Write("acme/wb/sc/a.csv", "1");
  ASSERT_TRUE(manager_->ChangeScope(ctx_, "lab-1", IncludePath{"/wb/sc/**"}).ok());
  ASSERT_EQ(manager_->EnsureMirror(Request()), MirrorStatus::kStarted);
  ASSERT_TRUE(store_.Objects().contains("dev-acme/wb/sc/a.csv"));
  // This object was never in the local folder, so its removal further down must come from the
  // deleted glob and not from noticing that a local file went away.
  store_.Put("dev-acme/wb/sc/only-remote.csv", "2");

  fs::remove_all(lab_ / "acme/wb/sc");
  // Deletion comes in two steps: DeletingPath only records the globs, and DeletedPath, sent once
  // the local folder is gone, runs the pass that removes the remote copies.
  ASSERT_TRUE(manager_->ChangeScope(ctx_, "lab-1", DeletingPath{"/wb/sc/**"}).ok());
  EXPECT_TRUE(store_.Objects().contains("dev-acme/wb/sc/a.csv"));  // no pass for DeletingPath
  ASSERT_TRUE(manager_->ChangeScope(ctx_, "lab-1", DeletedPath{"/wb/sc/**"}).ok());
  EXPECT_TRUE(store_.Objects().empty());

  // The glob left the deleted list: a new object below it is downloaded, not deleted.
  store_.Put("dev-acme/wb/sc/new.csv", "3");
  ASSERT_TRUE(manager_->ChangeScope(ctx_, "lab-1", IncludePath{"/wb/sc/**"}).ok());
  EXPECT_TRUE(fs::exists(lab_ / "acme/wb/sc/new.csv"));
}

TEST_F(MirrorTest, StoppedLoopsRefuseRequestsAndDrainStopsAll) {
  fs::create_directories(lab_ / "acme");
  BisyncMirror mirror({.bucket = "labs", .root = (lab_ / "acme").string(), .open = Opener(), .logger = &logger_});
  auto first = std::make_shared<sync::Signal>();
  // Run keeps its thread busy until Stop, so it needs a thread of its own. Joining that thread
  // before the next SyncNow makes sure the refusal comes from a loop that has really ended.
  std::thread loop([&] { (void)mirror.Run(first); });
  first->Wait();
  EXPECT_TRUE(mirror.SyncNow(ctx_).ok());
  mirror.Stop();
  loop.join();
  EXPECT_EQ(mirror.SyncNow(ctx_).error().message(), "lab sync: mirror loop stopped");

  manager_->DrainAll();  // nothing running: returns at once
  ASSERT_EQ(manager_->EnsureMirror(Request()), MirrorStatus::kStarted);
  MirrorRequest second = Request();
  // Only the lab ID differs, and that is enough for a second mirror: loops are kept by lab, not by
  // bucket or folder.
  second.LabID = "lab-2";
  ASSERT_EQ(manager_->EnsureMirror(second), MirrorStatus::kStarted);
  manager_->DrainAll();
  EXPECT_FALSE(manager_->MirrorHealth("lab-1").Running);
  EXPECT_FALSE(manager_->MirrorHealth("lab-2").Running);
}

TEST_F(MirrorTest, HeldLabLetsNoPassSeeAHalfRebuiltFolder) {
  lab_.Write("acme/wb/a.csv", "1");
  lab_.Write("acme/wb/b.csv", "2");
  ASSERT_TRUE(manager_->ChangeScope(ctx_, "lab-1", IncludePath{"/**"}).ok());
  ASSERT_EQ(manager_->EnsureMirror(Request()), MirrorStatus::kStarted);
  ASSERT_EQ(store_.Objects().size(), 2u);

  // Declared outside the block on purpose. A future from std::async waits for its task when
  // destroyed; declared after the lock inside the block, it would be destroyed first and wait for
  // a pass that is itself waiting for the lock.
  std::future<Status> forced;
  {
    std::unique_lock<std::mutex> held = manager_->HoldLab("lab-1");
    fs::remove_all(lab_ / "acme/wb");  // a reset has removed the folder and not cloned yet
    forced = std::async(std::launch::async, [&] { return manager_->ChangeScope(ctx_, "lab-1", IncludePath{"/wb/**"}); });
    // Gives the forced pass time to run into the hold while the folder is missing. A pass that
    // looked now would take both files for deleted, which the zero Deletes count below rules out.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    lab_.Write("acme/wb/a.csv", "1");
    lab_.Write("acme/wb/b.csv", "2");
  }
  EXPECT_TRUE(forced.get().ok());
  EXPECT_EQ(store_.Objects().size(), 2u);
  EXPECT_EQ(store_.Deletes(), 0);
}

TEST_F(MirrorTest, LeaseHeldElsewhereStandsByWithoutBlockingEnsure) {
  fs::create_directories(lab_ / "acme");
  std::atomic<bool> held{false};
  MirrorRequest req = Request();
  req.Lease = std::make_shared<const LeaseFunc>([&](const Context&) -> Result<bool> { return held.load(); });
  // With the lease held elsewhere there is no first pass to wait for, so EnsureMirror returns with
  // the loop standing by.
  EXPECT_EQ(manager_->EnsureMirror(req), MirrorStatus::kStarted);
  EXPECT_EQ(Count("lab sync: pass complete"), 0);
  held = true;
  ASSERT_TRUE(manager_->ChangeScope(ctx_, "lab-1", IncludePath{"/x/**"}).ok());
  EXPECT_EQ(Count("lab sync: lease acquired; this instance syncs"), 1);
  EXPECT_EQ(Count("lab sync: pass complete"), 1);
  held = false;
  // Standing by is not an error: the request succeeds although this instance no longer syncs.
  ASSERT_TRUE(manager_->ChangeScope(ctx_, "lab-1", IncludePath{"/y/**"}).ok());
  EXPECT_EQ(Count("lab sync: lease lost to another instance; standing by"), 1);
}

TEST_F(MirrorTest, TimedPassesRunWithoutRequests) {
  fs::create_directories(lab_ / "acme");
  auto fast = std::make_shared<MirrorManager>(nullptr, Opener(), &logger_, std::chrono::milliseconds(10));
  ASSERT_EQ(fast->EnsureMirror(Request()), MirrorStatus::kStarted);
  while (Count("lab sync: pass complete") < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The loop logs through the fixture and opens remotes on its store, so it is stopped while both
  // still exist.
  fast->DrainAll();
}

}  // namespace
}  // namespace ot::labsync
