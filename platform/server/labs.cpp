#include "platform/server/labs.h"

#include <filesystem>
#include <system_error>

#include "base/printfmt/printfmt.h"
#include "data/models/errors.h"
#include "manage/laboratory/lab/lab.h"
#include "platform/auth/principal.h"

namespace ot::server {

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
  if (folder.empty()) return printfmt::Errorf("lab %s has no content folder", live->ID().String());
  const std::filesystem::path state = std::filesystem::path(folder) / kMirrorStateFolder;
  // remove_all takes a link itself away and never follows it.
  std::error_code ec;
  std::filesystem::remove_all(state, ec);
  if (ec) return printfmt::Errorf("removing %s: %s", state.string(), ec.message());
  return {};
}

}  // namespace ot::server
