// A lab folder kept in step with one branch of its git repository.
//
//   labsync::SyncRequest req{.LabID = "lab-1", .Dir = "/labs/acme", .RepoURL = "https://host/acme.git",
//                            .Branch = "dev", .Token = token, .Author = {"ada", "ada@acme.com"}};
//   auto hash = labsync::SyncGit(ctx, req);            // "3f2c1ab", or a ClashError
//   if (!hash) if (auto* clash = ot::As<labsync::ClashError>(hash.error())) ask the user for a reset;
//
// SyncGit clones into a missing or empty folder, publishes a folder into an empty repository,
// commits local edits, fetches, fast-forwards and pushes; when the sides cannot be joined
// without discarding one it refuses with a ClashError unless the request asks for a reset. The
// token travels only through libgit2's credential callback (user "x-access-token"), never in a
// URL, a message or a log line; user information in a URL is cut from every message.
//
// The context bounds the network work: every socket read and write waits at most until the
// context ends. Nothing here takes a lock: the caller serialises syncs of one folder. Call
// InitGit once before threads start (it also points git's configuration search at an empty
// folder, so the host's own git settings never apply).
#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "base/errors/status.h"

namespace ot::labsync {

enum class Reset { kNone = 0, kToRemote = 1, kToDisk = 2 };

struct Author {
  std::string Name{};
  std::string Email{};
};

struct SyncRequest {
  std::string LabID{};  // in messages only
  std::string Dir{};
  std::string RepoURL{};  // empty: the lab has no remote
  std::string Branch{};   // required with a remote
  std::string Token{};    // empty: no authentication
  std::vector<std::string> EnsureDirs{};
  labsync::Reset Reset = labsync::Reset::kNone;
  labsync::Author Author{};
};

enum class ClashKind { kFilesNotAttached = 0, kNoRemote = 1, kWrongRemote = 2, kDiverged = 3 };
// The kind's text; "unknown clash" for any other value.
std::string ClashText(ClashKind kind);

// The two sides cannot be joined without a reset; nothing was changed on either side.
struct ClashError {
  std::string LabID{};
  ClashKind Kind = ClashKind::kFilesNotAttached;
  std::string Error() const;  // "lab %q: <kind text>; re-run with a reset to resolve"
};

// The git state of a lab folder.
struct CheckoutStatus {
  bool Attached = false;
  std::string Commit{};  // the short hash of HEAD
  std::chrono::system_clock::time_point CommitTime{};
  std::string RemoteURL{};  // first URL of "origin"
  bool Dirty = false;
  bool operator==(const CheckoutStatus&) const = default;
};

// The ignore file seeded into a checkout that has none.
inline constexpr std::string_view kSeededIgnore = "dev/\nexperiments/\ncheckpoints/\ngenerations/\n.ot-gcs-sync/\n";

// Once per process, before any thread starts.
void InitGit();

// The short hash after the sync, empty without a remote.
Result<std::string> SyncGit(const Context& ctx, const SyncRequest& request);
// A plain folder gives the zero status and no error.
Result<CheckoutStatus> InspectLab(const std::string& dir);
// The folder has an entry named ".git".
bool IsCheckout(const std::string& dir);
// The files of HEAD's tree; no set for a folder without ".git" or a repository without commits.
Result<std::optional<std::set<std::string>>> TrackedPaths(const std::string& dir);

// The URL without user information ("https://u:pw@host/x" -> "https://host/x"), for messages.
std::string RedactURL(std::string_view url);

}  // namespace ot::labsync
