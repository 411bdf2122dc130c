/*
 * Drives SyncGit against bare repositories and a lab folder under one fixture root, then checks
 * both sides with plain git commands. A typical test seeds the remote with git_.Commit, changes
 * files in dir(), syncs, and compares the returned short hash with the remote's head. Several
 * tests sync the same folder repeatedly, so later steps depend on the state earlier ones left.
 * SilentServer supplies a remote that stalls, to test the context deadline.
 */
#include "manage/labsync/git.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/testing/status_matchers.h"
#include "manage/labsync/git_fixture_test_util.h"

namespace ot::labsync {
namespace {

namespace fs = std::filesystem;
using testing::GitFixture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Makes the parent folders first, as experiments/e1/data.db needs two. The temporary stream closes
// at the end of the statement, so the bytes are in the file before the next git command reads it.
void Write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

class GitSyncTest : public ::testing::Test {
 protected:
  GitSyncTest() { InitGit(); }

  SyncRequest Request(const std::string& url, Reset reset = Reset::kNone) const {
    return SyncRequest{.LabID = "lab-1", .Dir = dir().string(), .RepoURL = url, .Branch = "dev", .Reset = reset,
                       .Author = {"ada", "ada@acme.com"}};
  }
  fs::path dir() const { return git_.root() / "lab"; }
  // Lists commit subjects only, one per line, so comparing the result with a single subject also
  // proves that the branch holds exactly one commit.
  std::string Log(const std::string& remote) const { return git_.Git(remote, "log --format=%s dev"); }

  Context ctx_ = Context::Background();
  GitFixture git_;
};

TEST_F(GitSyncTest, WithoutRemoteMakesTheFoldersOnly) {
  SyncRequest req{.LabID = "lab-1", .Dir = dir().string(), .EnsureDirs = {"dev", "published", "ada"}};
  auto hash = SyncGit(ctx_, req);
  ASSERT_TRUE(hash.ok()) << hash.error().message();
  EXPECT_EQ(*hash, "");
  for (const char* sub : {"dev", "published", "ada"}) EXPECT_TRUE(fs::is_directory(dir() / sub)) << sub;
  EXPECT_FALSE(IsCheckout(dir().string()));

  req.RepoURL = git_.Bare("remote");
  req.Branch = "";
  EXPECT_EQ(SyncGit(ctx_, req).error().message(), "lab \"lab-1\": sync branch required when a remote is configured");
}

TEST_F(GitSyncTest, EmptyRemotePublishesTheFolder) {
  std::string remote = git_.Bare("remote");
  auto hash = SyncGit(ctx_, Request(remote));
  ASSERT_TRUE(hash.ok()) << hash.error().message();
  EXPECT_EQ(hash->size(), 7u);
  EXPECT_EQ(git_.Head(remote, "dev").substr(0, 7), *hash);
  EXPECT_EQ(Log(remote), "lab sync: publish local content");
  EXPECT_EQ(Read(dir() / ".gitignore"), "dev/\nexperiments/\ncheckpoints/\ngenerations/\n.ot-gcs-sync/\n");
  auto status = InspectLab(dir().string());
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->RemoteURL, remote);
  EXPECT_EQ(status->Commit, *hash);
  EXPECT_FALSE(status->Dirty);
}

TEST_F(GitSyncTest, FilesWithoutCheckoutClashUnlessReset) {
  std::string remote = git_.Bare("remote");
  git_.Commit(remote, "dev", "remote.yaml", "from remote");
  Write(dir() / "local.yaml", "from disk");

  auto clash = SyncGit(ctx_, Request(remote));
  ASSERT_FALSE(clash.ok());
  const ClashError* typed = As<ClashError>(clash.error());
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->Kind, ClashKind::kFilesNotAttached);
  EXPECT_EQ(clash.error().message(),
            "lab \"lab-1\": the lab has local files but is not a git checkout; re-run with a reset to resolve");
  // A clash must leave the folder as it was: no checkout is created, so the next call with a reset
  // still starts from plain files.
  EXPECT_FALSE(IsCheckout(dir().string()));

  auto to_remote = SyncGit(ctx_, Request(remote, Reset::kToRemote));
  ASSERT_TRUE(to_remote.ok()) << to_remote.error().message();
  EXPECT_FALSE(fs::exists(dir() / "local.yaml"));
  EXPECT_EQ(Read(dir() / "remote.yaml"), "from remote");

  // The reset above turned the folder into a checkout. Removing it entirely brings back the case
  // of files without one for the other direction.
  fs::remove_all(dir());
  Write(dir() / "local.yaml", "from disk");
  auto to_disk = SyncGit(ctx_, Request(remote, Reset::kToDisk));
  ASSERT_TRUE(to_disk.ok()) << to_disk.error().message();
  EXPECT_EQ(git_.Head(remote, "dev").substr(0, 7), *to_disk);
  EXPECT_EQ(git_.Git(remote, "show dev:local.yaml"), "from disk");
}

TEST_F(GitSyncTest, DivergedSidesClashAndResolveEitherWay) {
  std::string remote = git_.Bare("remote");
  git_.Commit(remote, "dev", "model.yaml", "v1");
  ASSERT_TRUE(SyncGit(ctx_, Request(remote)).ok());

  // The counter gives each round new bytes. Writing "local edit 1" again after the reset to disk
  // would change nothing, leaving no local commit and therefore no divergence.
  int round = 0;
  auto diverge = [&] {
    Write(dir() / "model.yaml", "local edit " + std::to_string(++round));
    // experiments/ is on the seeded ignore list, so this file is not committed. It is here for the
    // last check, that a reset to the remote removes ignored files as well.
    Write(dir() / "experiments/e1/data.db", "run output");
    git_.Commit(remote, "dev", "other.yaml", "remote edit " + std::to_string(round));
  };
  diverge();
  auto clash = SyncGit(ctx_, Request(remote));
  ASSERT_FALSE(clash.ok());
  ASSERT_NE(As<ClashError>(clash.error()), nullptr);
  EXPECT_EQ(As<ClashError>(clash.error())->Kind, ClashKind::kDiverged);
  // The edit was committed before the fetch showed the divergence.
  EXPECT_EQ(git_.Git(dir(), "log -1 --format=%s"), "lab sync: commit local changes");

  auto to_disk = SyncGit(ctx_, Request(remote, Reset::kToDisk));
  ASSERT_TRUE(to_disk.ok()) << to_disk.error().message();
  EXPECT_EQ(git_.Head(remote, "dev").substr(0, 7), *to_disk);
  EXPECT_EQ(git_.Git(remote, "show dev:model.yaml"), "local edit 1");

  diverge();
  auto to_remote = SyncGit(ctx_, Request(remote, Reset::kToRemote));
  ASSERT_TRUE(to_remote.ok()) << to_remote.error().message();
  EXPECT_EQ(git_.Head(remote, "dev").substr(0, 7), *to_remote);
  EXPECT_FALSE(fs::exists(dir() / "experiments"));
}

TEST_F(GitSyncTest, BehindFastForwardsAndAheadPushes) {
  std::string remote = git_.Bare("remote");
  git_.Commit(remote, "dev", "a.yaml", "1");
  auto first = SyncGit(ctx_, Request(remote));
  ASSERT_TRUE(first.ok()) << first.error().message();
  // Without this second sync the ignore file would still be uncommitted when b.yaml arrives. The
  // next sync would commit it locally first, and the two sides would then diverge instead of the
  // lab being merely behind.
  ASSERT_TRUE(SyncGit(ctx_, Request(remote)).ok());  // publishes the seeded ignore file
  std::string newer = git_.Commit(remote, "dev", "b.yaml", "2");
  auto behind = SyncGit(ctx_, Request(remote));
  ASSERT_TRUE(behind.ok()) << behind.error().message();
  // The result is the remote's own commit, so the lab moved forward without adding a merge commit.
  EXPECT_EQ(*behind, newer.substr(0, 7));
  EXPECT_EQ(Read(dir() / "b.yaml"), "2");

  Write(dir() / "c.yaml", "3");
  auto ahead = SyncGit(ctx_, Request(remote));
  ASSERT_TRUE(ahead.ok()) << ahead.error().message();
  EXPECT_EQ(git_.Head(remote, "dev").substr(0, 7), *ahead);
  EXPECT_EQ(git_.Git(remote, "show dev:c.yaml"), "3");
}

TEST_F(GitSyncTest, AnotherBranchIsSwitchedKeepingEdits) {
  std::string remote = git_.Bare("remote");
  git_.Commit(remote, "main", "a.yaml", "1");
  git_.Commit(remote, "dev", "d.yaml", "on dev");
  git_.Git(git_.root(), "clone -q -b main '" + remote + "' '" + dir().string() + "'");
  Write(dir() / "edit.yaml", "kept");
  Write(dir() / ".gitignore", "custom\n");

  auto hash = SyncGit(ctx_, Request(remote));
  ASSERT_TRUE(hash.ok()) << hash.error().message();
  EXPECT_EQ(git_.Git(dir(), "rev-parse --abbrev-ref HEAD"), "dev");
  EXPECT_EQ(git_.Git(remote, "show dev:edit.yaml"), "kept");
  EXPECT_EQ(Read(dir() / ".gitignore"), "custom\n");
  EXPECT_EQ(git_.Git(remote, "show main:a.yaml"), "1");
}

TEST_F(GitSyncTest, CheckoutOfAnotherOrNoRemoteClashes) {
  std::string remote = git_.Bare("remote");
  std::string other = git_.Bare("other");
  git_.Commit(other, "dev", "a.yaml", "other");
  git_.Git(git_.root(), "clone -q -b dev '" + other + "' '" + dir().string() + "'");
  auto wrong = SyncGit(ctx_, Request(remote));
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(As<ClashError>(wrong.error())->Kind, ClashKind::kWrongRemote);

  // The refused sync left the checkout in place, so dropping origin from it gives the second clash
  // without a new clone.
  git_.Git(dir(), "remote remove origin");
  auto none = SyncGit(ctx_, Request(remote));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(As<ClashError>(none.error())->Kind, ClashKind::kNoRemote);

  // A reset to disk also settles a missing remote: origin is set to the requested URL and the
  // lab's content is pushed there.
  auto repointed = SyncGit(ctx_, Request(remote, Reset::kToDisk));
  ASSERT_TRUE(repointed.ok()) << repointed.error().message();
  EXPECT_EQ(git_.Head(remote, "dev").substr(0, 7), *repointed);
  EXPECT_EQ(InspectLab(dir().string())->RemoteURL, remote);
}

TEST_F(GitSyncTest, InspectAndTrackedPaths) {
  fs::create_directories(dir());
  EXPECT_EQ(*InspectLab(dir().string()), CheckoutStatus{});
  auto none = TrackedPaths(dir().string());
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  git_.Git(dir(), "init -q");
  Write(dir() / "x.yaml", "files but no commit");
  auto fresh = InspectLab(dir().string());
  ASSERT_TRUE(fresh.ok());
  EXPECT_TRUE(fresh->Attached);
  EXPECT_EQ(fresh->Commit, "");
  // Before the first commit there is nothing to compare with, so x.yaml does not count as dirty
  // and TrackedPaths still has no list.
  EXPECT_FALSE(fresh->Dirty);
  EXPECT_FALSE(TrackedPaths(dir().string())->has_value());

  Write(dir() / "wb/a.yaml", "1");
  Write(dir() / "wb/sc/b.csv", "2");
  git_.Git(dir(), "add -A");
  git_.Git(dir(), "commit -q -m first");
  Write(dir() / "untracked.txt", "not in the commit");
  auto tracked = TrackedPaths(dir().string());
  ASSERT_TRUE(tracked.ok());
  ASSERT_TRUE(tracked->has_value());
  // The list comes in path order, with nested files spelled from the lab root. x.yaml, written
  // before the first commit, was picked up by add -A; untracked.txt is left out here but makes the
  // lab dirty below.
  EXPECT_THAT(**tracked, ElementsAre("wb/a.yaml", "wb/sc/b.csv", "x.yaml"));
  auto dirty = InspectLab(dir().string());
  EXPECT_TRUE(dirty->Dirty);
  EXPECT_EQ(dirty->Commit.size(), 7u);
}

TEST(ClashTextTest, KindsAndUnknown) {
  EXPECT_EQ(ClashText(ClashKind::kNoRemote), "the lab is a git checkout with no remote");
  EXPECT_EQ(ClashText(ClashKind::kWrongRemote), "the lab is a git checkout of a different remote");
  EXPECT_EQ(ClashText(ClashKind::kDiverged), "the lab and its remote have diverged");
  EXPECT_EQ(ClashText(static_cast<ClashKind>(7)), "unknown clash");
}

TEST(RedactURLTest, DropsUserInformation) {
  EXPECT_EQ(RedactURL("https://u:pw@host/x.git"), "https://host/x.git");
  // An @ marks user information only before the first slash after the scheme: tok@ is dropped,
  // while y@z in the query and a@b in the path stay. A path without a scheme is returned
  // unchanged.
  EXPECT_EQ(RedactURL("https://tok@host:8443/x?y@z"), "https://host:8443/x?y@z");
  EXPECT_EQ(RedactURL("https://host/a@b"), "https://host/a@b");
  EXPECT_EQ(RedactURL("/srv/repo.git"), "/srv/repo.git");
}

// A server that accepts connections and never answers.
class SilentServer {
 public:
  // Nothing calls accept: the kernel completes the handshake for connections waiting in the listen
  // queue, so a client connects, sends its request and then waits.
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, which makes bind pick a free one; getsockname below
    // reads back which.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentServer() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_;
};

TEST_F(GitSyncTest, StalledServerEndsAtTheDeadline) {
  SilentServer server;
  // SyncGit has to give up once the 300 ms have passed, since the server sends nothing that could
  // end the clone.
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(300));
  auto hash = SyncGit(ctx, Request("http://127.0.0.1:" + std::to_string(server.port()) + "/lab.git"));
  cancel(std::nullopt);
  ASSERT_FALSE(hash.ok());
  EXPECT_THAT(hash.error().message(), HasSubstr("lab \"lab-1\": cloning http://127.0.0.1:"));
}

}  // namespace
}  // namespace ot::labsync
