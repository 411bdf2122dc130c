// One sync of a lab: the git checkout, lab.yaml of a lab without a remote, the bucket mirror,
// the registry's reconciliation of rows with the folder, and what the caller is told.
#include <algorithm>
#include <filesystem>

#include "base/printfmt/printfmt.h"
#include "data/models/errors.h"
#include "manage/labsync/git.h"
#include "manage/laboratory/lab/internal.h"
#include "manage/laboratory/lab/lab.h"
#include "manage/laboratory/labmanifest/labmanifest.h"

namespace ot::lab {

namespace {

constexpr std::string_view kBucketScheme = "gs://";

// Remotes are https; plain http only to this machine (a local test server). A file path, file://
// or ssh remote would let a lab clone another lab's folder on the server.
bool AllowedRemote(std::string_view url) {
  if (url.starts_with("https://")) return true;
  if (!url.starts_with("http://")) return false;
  std::string_view rest = url.substr(7);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string_view host = rest.starts_with("[") ? rest.substr(0, rest.find(']') + 1) : rest.substr(0, rest.find(':'));
  return host == "localhost" || host == "[::1]" || host.starts_with("127.");
}

labsync::Author AuthorOf(const models::Actor& a) {
  const auth::Principal principal = a.Principal();
  const std::string& email = principal.Email();
  std::string name = email.substr(0, email.find('@'));
  if (name.empty()) name = principal.UserID();
  return {.Name = name, .Email = email};
}

GitStatus StatusOf(const labsync::CheckoutStatus& s) {
  return GitStatus{.Attached = s.Attached,
                   .Commit = s.Commit,
                   .CommitTime = std::chrono::time_point_cast<std::chrono::nanoseconds>(s.CommitTime),
                   .RemoteURL = s.RemoteURL,
                   .Dirty = s.Dirty};
}

}  // namespace

std::unique_lock<std::mutex> NoMirrors::HoldLab(std::string_view lab_id) {
  std::mutex* lab = nullptr;
  {
    std::lock_guard lock(mu_);
    auto& slot = labs_[std::string(lab_id)];
    if (!slot) slot = std::make_unique<std::mutex>();
    lab = slot.get();
  }
  return std::unique_lock(*lab);
}

std::string Service::environment() const {
  return deps_.Environment.empty() ? labenv::Environment() : deps_.Environment;
}

std::pair<models::Lab, Result<SyncResult>> Service::Sync(const Context& ctx, const models::Lab& record,
                                                         const models::Actor& a,
                                                         const std::optional<GitReset>& reset) const {
  auto fail = [](Error err) { return std::pair<models::Lab, Result<SyncResult>>{models::Lab{}, Fail(std::move(err))}; };
  if (Status member = RequireMember(record, a); !member.ok()) return fail(member.error());
  auto read = deps_.Labs->GetByID(ctx, record.ID);
  if (!read) return fail(read.error());
  models::Lab current = std::move(*read);
  if (!current.ContentState.Mutable()) return fail(Error::From(models::ErrContentNotMutable));
  auto folder = layout_.ContentRoot(layout::LabTarget{current});
  if (!folder) return fail(folder.error());
  const std::string id = current.ID.String();

  std::vector<std::string> ensure;
  if (current.Repo.empty()) {
    ensure = {"dev", "published"};
    auto workbenches = deps_.Workbenches->ListByParentID(ctx, current.ID);
    if (!workbenches) return fail(workbenches.error());
    std::vector<models::Workbench> ready;
    for (const models::Workbench& wb : *workbenches) {
      if (wb.LifecycleState == models::LifecycleReady) ready.push_back(wb);
    }
    std::sort(ready.begin(), ready.end(), [](const models::Workbench& x, const models::Workbench& y) {
      return std::pair(x.Slug.String(), x.ID.String()) < std::pair(y.Slug.String(), y.ID.String());
    });
    for (const models::Workbench& wb : ready) {
      if (std::find(ensure.begin(), ensure.end(), wb.Slug.String()) == ensure.end()) ensure.push_back(wb.Slug.String());
    }
  } else if (!AllowedRemote(current.Repo)) {
    return {current, Fail(printfmt::Errorf("sync lab %s: remote %s: only https remotes are synced", id,
                                           labsync::RedactURL(current.Repo)))};
  }

  // The token serves the remote only: a lab without one never asks the secret store (the
  // desktop's keychain may be out of reach, and its lab has no remote).
  std::string token;
  if (!current.Repo.empty()) {
    auto saved = GitHubPAT(ctx, current);
    if (!saved) return fail(printfmt::Errorf("sync lab %s: reading the GitHub token: %w", id, saved.error()));
    token = saved->Reveal();
  }

  labsync::SyncRequest request{.LabID = id,
                               .Dir = *folder,
                               .RepoURL = current.Repo,
                               .Branch = labenv::SyncBranch([env = environment()](std::string_view) {
                                 return std::optional<std::string>(env);
                               }),
                               .Token = token,
                               .EnsureDirs = ensure,
                               .Reset = reset.value_or(labsync::Reset::kNone),
                               .Author = AuthorOf(a)};
  {
    // No mirror pass may see the folder while git rebuilds it: a half-cloned folder would look
    // like local deletions and take the bucket's copies with it.
    std::unique_lock<std::mutex> held = deps_.Mirrors->HoldLab(id);
    std::function<void()> release_experiments;
    if (request.Reset == labsync::Reset::kToRemote && !current.Repo.empty() && deps_.HoldExperimentsUnder) {
      auto hold = deps_.HoldExperimentsUnder(*folder);
      if (!hold) {
        return {current, Fail(printfmt::Errorf("lab %q: a live experiment is using this lab; reset when it is at rest",
                                               id))};
      }
      release_experiments = std::move(*hold);
    }
    auto synced = labsync::SyncGit(ctx, request);
    if (release_experiments) release_experiments();
    if (!synced) return {current, Fail(printfmt::Errorf("sync lab %s: %w", id, synced.error()))};
  }

  if (current.Repo.empty()) {
    labmanifest::LabManifest manifest;
    if (auto loaded = labmanifest::Load(*folder)) manifest = std::move(*loaded);
    manifest.ID = current.Slug.String();
    if (manifest.Name.empty()) manifest.Name = current.Slug.String();
    if (Status saved = labmanifest::Save(*folder, manifest); !saved.ok()) {
      logger().Warn("lab sync: persisting manifest", {{"lab_id", id}, {"error", saved.error()}});
    }
  }

  SyncResult result;
  MirrorRequest mirror{.LabID = id, .Dir = *folder, .Prefix = labenv::BucketPrefixFor(environment(), current.Slug)};
  std::string bucket = current.Bucket;
  if (bucket.starts_with(kBucketScheme)) bucket.erase(0, kBucketScheme.size());
  if (bucket.empty()) {
    result.MirrorMsg = "no bucket configured";
  } else if (auto key = GCSServiceAccount(ctx, current); !key) {
    result.MirrorMsg = "reading the GCS service account credential: " + key.error().message();
  } else if (!key->Set()) {
    result.MirrorMsg = "no GCS service account credential";
  } else {
    mirror.Bucket = bucket;
    mirror.GCSKey = key->Reveal();
  }
  result.Mirror = deps_.Mirrors->EnsureMirror(mirror);

  if (deps_.PostSync) {
    Status reconciled;
    try {
      reconciled = deps_.PostSync(ctx, current);
    } catch (const std::exception& e) {
      reconciled = Error::New(e.what());
    }
    if (!reconciled.ok()) {
      logger().Warn("lab sync: reconciling row content", {{"lab_id", id}, {"error", reconciled.error()}});
    }
  }
  MirrorHealthReport health = deps_.Mirrors->MirrorHealth(id);
  result.MirrorLastSync = health.LastSync;
  result.MirrorLastErr = health.LastError;
  if (auto inspected = labsync::InspectLab(*folder)) result.Git = StatusOf(*inspected);
  return {std::move(current), std::move(result)};
}

std::pair<GitStatus, bool> Service::GitStatusFor(const models::Lab& record, const models::Actor& a) const {
  if (!RequireMember(record, a).ok()) return {{}, false};
  auto folder = layout_.ContentRoot(layout::LabTarget{record});
  if (!folder) return {{}, false};
  auto inspected = labsync::InspectLab(*folder);
  if (!inspected) return {{}, false};
  return {StatusOf(*inspected), true};
}

}  // namespace ot::lab
