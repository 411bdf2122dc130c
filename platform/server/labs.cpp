/*
 * Answers administrators' calls about labs by resolving live labs through the shared registry and
 * copying what they report into plain records. Calls on one lab go through actorLab, which joins
 * the tier check and the lookup; the listing and the disk diagnosis check the tier themselves and
 * walk the labs the registry returns. Deletion is handed to the registry, while the cache cleanup
 * works directly on the lab's folder.
 */
#include "platform/server/labs.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "base/printfmt/printfmt.h"
#include "base/timetext/time.h"
#include "data/models/errors.h"
#include "manage/laboratory/lab/lab.h"
#include "platform/auth/principal.h"

namespace ot::server {

// Reads the record once, so the ID and the config come from the same copy; the name is asked of
// the lab separately.
LabInfo LabInfoOf(const lab::Lab& live) {
  const models::Lab row = live.Record();
  return {.ID = row.ID.String(),
          .Name = live.Name(),
          .Config = {.Domain = row.Domain,
                     .RootDomain = row.RootDomain,
                     .AllowPublicAccess = row.AllowPublicAccess,
                     .AllowPublicAIUse = row.AllowPublicAIUse,
                     .AllowDomainAIUse = row.AllowDomainAIUse,
                     .Repo = row.Repo,
                     .Bucket = row.Bucket}};
}

Labs::Labs(std::string root, std::shared_ptr<registry::Registry> registry)
    : root_(std::move(root)), registry_(std::move(registry)) {}

Result<std::vector<LabInfo>> Labs::List(const Context& ctx, const models::Actor& actor) const {
  OT_RETURN_IF_ERROR(auth::RequireTier(actor.Principal(), auth::TierAdmin));
  Result<std::vector<lab::Lab>> labs = registry_->Labs(ctx, actor);
  if (!labs.ok()) return Fail(printfmt::Errorf("listing labs: %w", labs.error()));
  std::vector<LabInfo> out;
  out.reserve(labs->size());
  for (const lab::Lab& live : *labs) out.push_back(LabInfoOf(live));
  return out;
}

// Shared first step of Get, Delete and CleanBisyncCache. A refused actor never reaches the
// registry, and a successful result never holds a null pointer, so the callers dereference it
// without a check.
Result<std::shared_ptr<lab::Lab>> Labs::actorLab(const Context& ctx, const models::Actor& actor) const {
  OT_RETURN_IF_ERROR(auth::RequireTier(actor.Principal(), auth::TierAdmin));
  OT_ASSIGN_OR_RETURN(registry::LabObjects live, registry_->NewLabObjects(ctx, actor));
  if (!live.Lab) return Fail(Error::From(models::ErrNotFound));
  return live.Lab;
}

Result<LabInfo> Labs::Get(const Context& ctx, const models::Actor& actor) const {
  OT_ASSIGN_OR_RETURN(std::shared_ptr<lab::Lab> live, actorLab(ctx, actor));
  return LabInfoOf(*live);
}

Status Labs::Delete(const Context& ctx, const models::Actor& actor) const {
  OT_ASSIGN_OR_RETURN(std::shared_ptr<lab::Lab> live, actorLab(ctx, actor));
  return registry_->DeleteLab(ctx, actor, live->ID());
}

Status Labs::CleanBisyncCache(const Context& ctx, const models::Actor& actor) const {
  OT_ASSIGN_OR_RETURN(std::shared_ptr<lab::Lab> live, actorLab(ctx, actor));
  const std::string folder = live->ContentRoot();
  // An empty root must stop here: joined with the state folder's name it gives a relative path,
  // and the removal would act on the working directory.
  if (folder.empty()) return printfmt::Errorf("lab %s has no content folder", live->ID().String());
  const std::filesystem::path state = std::filesystem::path(folder) / kMirrorStateFolder;
  // remove_all takes a link itself away and never follows it.
  std::error_code ec;
  // The error_code form reports a failure instead of throwing; entries removed before the failure
  // stay removed.
  std::filesystem::remove_all(state, ec);
  if (ec) return printfmt::Errorf("removing %s: %s", state.string(), ec.message());
  return {};
}

namespace {

// The clock's epoch counts as no time and gives an empty string. Rounding down keeps Nanos from
// going negative: 0.25 s before the epoch becomes Seconds -1 and Nanos 750000000.
std::string TimeOf(std::chrono::system_clock::time_point t) {
  if (t == std::chrono::system_clock::time_point{}) return "";
  const auto seconds = std::chrono::floor<std::chrono::seconds>(t);
  return timetext::FormatRFC3339Nano(
      timetext::TimePoint{.Seconds = seconds,
                          .Nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t - seconds),
                          .Offset = {}});
}

}  // namespace

Result<DiskDiagnostics> Labs::DiagnoseDisk(const models::Actor& actor) const {
  OT_RETURN_IF_ERROR(auth::RequireTier(actor.Principal(), auth::TierAdmin));
  DiskDiagnostics out{.Root = root_, .Labs = std::nullopt, .Instance = {}};
  char host[256] = {};
  // The zeroed buffer and the length one short of it keep the name terminated even when it is cut.
  if (::gethostname(host, sizeof(host) - 1) == 0) out.Instance.Hostname = host;
  out.Instance.PID = static_cast<int64_t>(::getpid());
  // The walk is the administrator's, not the request's: a closed request does not cut it short.
  Result<std::vector<lab::Lab>> labs = registry_->Labs(Context::Background(), actor);
  if (!labs.ok()) return Fail(printfmt::Errorf("listing lab rows: %w", labs.error()));
  // Without labs the list stays nullopt, which is distinct from an empty list.
  if (labs->empty()) return out;
  out.Labs.emplace();
  for (const lab::Lab& live : *labs) {
    LabDiskInfo info;
    info.ID = live.ID().String();
    info.Name = live.Name();
    info.Path = live.ContentRoot();
    if (!info.Path.empty()) InspectFolder(info.Path, info);
    if (info.Exists) {
      // The checkout's state as the lab reports it; nothing while the lab cannot inspect git.
      if (auto [git, known] = live.GitStatusFor(actor); known) {
        info.Git = GitDiagInfo{.Attached = git.Attached,
                               .Commit = git.Commit,
                               .CommitTime = git.CommitTime == models::Time{} ? "" : TimeOf(std::chrono::time_point_cast<std::chrono::system_clock::duration>(git.CommitTime)),
                               .RemoteURL = git.RemoteURL,
                               .Dirty = git.Dirty,
                               .Error = ""};
      }
    }
    // A failed health read is treated like a mirror that is not running: the lab is still
    // reported, without mirror details, and the walk goes on.
    if (auto health = registry_->MirrorHealth(actor, info.ID); health.ok() && health->Running) {
      info.Mirror = MirrorDiagInfo{.Running = true, .LastSync = TimeOf(health->LastSync), .LastError = health->LastError};
    }
    out.Labs->push_back(std::move(info));
  }
  return out;
}

}  // namespace ot::server
