#include "runtime/local/store/examples.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/files/read_file.h"
#include "base/printfmt/printfmt.h"
#include "base/text/trim.h"
#include "core/filesystem/fsutil/fsutil.h"
#include "data/models/errors.h"
#include "runtime/local/store/operator_lab.h"

namespace ot::localstore {

namespace {

namespace fs = std::filesystem;

// Where a reinstall copies the new examples before any published scenario is touched: in the
// labs root (so the move into the lab folder is a rename), under a name no lab folder can have.
std::string StagingFolder(const std::string& root) { return root + "/.examples-installing"; }

Status WriteFingerprint(const Examples& examples, const std::string& root) {
  if (examples.Fingerprint.empty()) return {};
  return fsutil::WriteBytes(root + "/" + std::string(kFingerprintFile), examples.Fingerprint + "\n");
}

Status RemoveAll(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return Fail(printfmt::Errorf("removing %s: %s", path, ec.message()));
  return {};
}

// The example folders' names, in byte order.
Result<std::vector<std::string>> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
    if (entry.is_directory(ec) && !entry.is_symlink(ec)) names.push_back(entry.path().filename().string());
  }
  if (ec) return Fail(printfmt::Errorf("listing %s: %s", folder, ec.message()));
  std::sort(names.begin(), names.end());
  return names;
}

Status ReplaceExamples(const Context& ctx, registry::Registry& reg, const Examples& examples) {
  OT_ASSIGN_OR_RETURN(OperatorLab found, FindOperatorLab(ctx, reg));
  const std::string root = reg.Root();
  const std::string published = PublishedFolder(root);

  // The new tree is copied whole before anything is deleted, so a tree that cannot be copied
  // leaves the installed examples as they are.
  const std::string staging = StagingFolder(root);
  OT_RETURN_IF_ERROR(RemoveAll(staging));
  if (examples.Install) {
    if (Status copied = examples.Install(staging); !copied.ok()) {
      Status cleaned = RemoveAll(staging);
      (void)cleaned;
      return Fail(printfmt::Errorf("installing the bundled examples: %w", copied.error()));
    }
  }
  std::vector<std::string> slugs;
  if (examples.Install) {
    OT_ASSIGN_OR_RETURN(slugs, FolderNames(staging));
  }
  const std::set<std::string> example_slugs(slugs.begin(), slugs.end());

  // Only the examples' own scenarios go: what an operator deployed to the published workbench
  // under another slug, and the experiments on it, stay.
  OT_ASSIGN_OR_RETURN(std::vector<lab::LiveWorkbench> workbenches, found.Lab->Workbenches(ctx));
  for (const lab::LiveWorkbench& wb : workbenches) {
    if (wb.Resolved.Workbench.Kind != models::WorkbenchPublished) continue;
    OT_ASSIGN_OR_RETURN(models::Actor actor,
                        reg.CreateActor(ctx, models::ByActor{found.Actor},
                                        access::WorkbenchByID{.WorkbenchID = wb.Resolved.Workbench.ID}));
    OT_ASSIGN_OR_RETURN(registry::LabObjects live, reg.NewLabObjects(ctx, actor));
    if (!live.Workbench) return Fail(Error::From(models::ErrNotFound));
    OT_ASSIGN_OR_RETURN(std::vector<labscenario::Scenario> scenarios, live.Workbench->Scenarios(ctx));
    for (const labscenario::Scenario& scenario : scenarios) {
      std::string slug = scenario.Record().Slug.String();
      if (!example_slugs.contains(slug)) continue;
      if (Status deleted = scenario.Delete(ctx); !deleted.ok()) {
        return Fail(printfmt::Errorf("deleting the published example %s: %w", slug, deleted.error()));
      }
    }
  }

  std::error_code ec;
  fs::create_directories(published, ec);
  if (ec) return Fail(printfmt::Errorf("emptying the published workbench: creating %s: %s", published, ec.message()));
  for (const std::string& slug : slugs) {
    if (Status removed = RemoveAll(published + "/" + slug); !removed.ok()) {
      return Fail(printfmt::Errorf("emptying the published workbench: %w", removed.error()));
    }
    fs::rename(staging + "/" + slug, published + "/" + slug, ec);
    if (ec) {
      return Fail(
          printfmt::Errorf("installing the bundled examples: moving %s into %s: %s", slug, published, ec.message()));
    }
  }
  OT_RETURN_IF_ERROR(RemoveAll(staging));
  OT_RETURN_IF_ERROR(WriteFingerprint(examples, root));
  return reg.ReconcileRowContent(ctx, *models::ParseSlug(kLabSlug));
}

}  // namespace

std::string PublishedFolder(const std::string& root) { return root + "/" + std::string(kLabSlug) + "/published"; }

Status Install(const Examples& examples, const std::string& root) {
  if (!examples.Install) return {};
  if (Status copied = examples.Install(PublishedFolder(root)); !copied.ok()) {
    return Fail(printfmt::Errorf("installing the bundled examples: %w", copied.error()));
  }
  return WriteFingerprint(examples, root);
}

Result<bool> Stale(const Examples& examples, const std::string& root) {
  if (examples.Fingerprint.empty()) return false;
  Result<std::string> text = files::ReadFileInFolder(root, kFingerprintFile, kMaxSmallFileBytes);
  if (!text.ok()) {
    if (Is(text.error(), files::ErrMissing)) return true;
    return Fail(printfmt::Errorf("reading the installed examples' fingerprint: %w", text.error()));
  }
  return text::TrimSpace(*text) != examples.Fingerprint;
}

Status Replace(const Context& ctx, registry::Registry& reg, const Examples& examples) {
  if (Status replaced = ReplaceExamples(ctx, reg, examples); !replaced.ok()) {
    return Fail(printfmt::Errorf("replacing the bundled examples: %w", replaced.error()));
  }
  return {};
}

}  // namespace ot::localstore
