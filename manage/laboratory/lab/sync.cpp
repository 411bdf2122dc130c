#include <algorithm>
#include <filesystem>

#include "base/printfmt/printfmt.h"
#include "data/models/errors.h"
#include "manage/laboratory/lab/internal.h"
#include "manage/laboratory/lab/lab.h"
#include "manage/laboratory/labmanifest/labmanifest.h"

namespace ot::lab {

namespace {

constexpr std::string_view kSyncNotBuilt = "lab sync is not built: no git or bucket sync";

}  // namespace

Result<std::pair<models::Lab, SyncResult>> Service::Sync(const Context& ctx, const models::Lab& record,
                                                         const models::Actor& a,
                                                         const std::optional<GitReset>& /*reset*/) const {
  OT_RETURN_IF_ERROR(RequireMember(record, a));
  OT_ASSIGN_OR_RETURN(models::Lab current, deps_.Labs->GetByID(ctx, record.ID));
  if (!current.ContentState.Mutable()) return Fail(Error::From(models::ErrContentNotMutable));
  OT_ASSIGN_OR_RETURN(std::string folder, layout_.ContentRoot(layout::LabTarget{current}));

  if (current.Repo.empty()) {
    std::vector<std::string> names = {"dev", "published"};
    OT_ASSIGN_OR_RETURN(std::vector<models::Workbench> workbenches, deps_.Workbenches->ListByParentID(ctx, current.ID));
    for (const models::Workbench& wb : workbenches) {
      if (std::find(names.begin(), names.end(), wb.Slug.String()) == names.end()) names.push_back(wb.Slug.String());
    }
    for (const std::string& name : names) {
      models::Workbench named;
      named.Slug = *models::ParseSlug(name);
      auto target = layout_.ContentRoot(layout::WorkbenchTarget{current, named});
      if (!target) return Fail(target.error());
      std::error_code ec;
      std::filesystem::create_directories(*target, ec);
      if (ec) return Fail(printfmt::Errorf("sync lab %s: creating %q: %s", current.ID.String(), *target, ec.message()));
    }
    labmanifest::LabManifest manifest;
    if (auto loaded = labmanifest::Load(folder)) manifest = std::move(*loaded);
    manifest.ID = current.Slug.String();
    if (manifest.Name.empty()) manifest.Name = current.Slug.String();
    if (Status saved = labmanifest::Save(folder, manifest); !saved.ok()) {
      logger().Warn("lab sync: persisting manifest", {{"lab_id", current.ID.String()}, {"error", saved.error()}});
    }
  }

  SyncResult result{.MirrorMsg = std::string(kSyncNotBuilt)};
  if (deps_.PostSync) {
    Status reconciled;
    try {
      reconciled = deps_.PostSync(ctx, current);
    } catch (const std::exception& e) {
      reconciled = Error::New(e.what());
    }
    if (!reconciled.ok()) {
      logger().Warn("lab sync: reconciling row content",
                    {{"lab_id", current.ID.String()}, {"error", reconciled.error()}});
    }
  }
  return std::pair{std::move(current), std::move(result)};
}

std::pair<GitStatus, bool> Service::GitStatusFor(const models::Lab&, const models::Actor&) const { return {{}, false}; }

}  // namespace ot::lab
