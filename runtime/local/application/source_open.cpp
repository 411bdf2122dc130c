#include "runtime/local/application/source_open.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/files/read_file.h"
#include "base/printfmt/printfmt.h"
#include "core/scenariofile/scenariofile.h"
#include "data/models/errors.h"
#include "data/models/slug.h"
#include "manage/laboratory/content/content.h"
#include "manage/laboratory/registry/registry.h"

namespace ot::application {

namespace {

namespace fs = std::filesystem;

// The path with repeated separators, "." and resolvable ".." elements and a trailing separator
// removed, by its text alone.
std::string CleanPath(std::string_view path) {
  std::string cleaned = fs::path(path).lexically_normal().generic_string();
  while (cleaned.size() > 1 && cleaned.back() == '/') cleaned.pop_back();
  return cleaned.empty() ? "." : cleaned;
}

// Whether `relative`, as lexically_relative gives it, climbs out of its base (or could not be
// made at all).
bool Climbs(const std::string& relative) { return relative.empty() || relative == ".." || relative.starts_with("../"); }

// Whether `folder` is `inner` or one of its ancestors.
bool Holds(const fs::path& folder, const fs::path& inner) {
  return !Climbs(inner.lexically_relative(folder).generic_string());
}

// Copying the data folder would take in the operator token, the database's password and its
// cluster, and hand them to the page as scenario files: refused by the paths as written and as
// they resolve.
Status RefuseDataFolder(const std::string& folder, std::string_view data_dir) {
  const Error refused = Error::New(
      printfmt::Sprintf("scenario folder %q is or contains the app data folder %q", folder, std::string(data_dir)));
  if (Holds(fs::path(folder), fs::path(CleanPath(data_dir)))) return Fail(refused);
  std::error_code folder_error, data_error;
  const fs::path real_folder = fs::canonical(folder, folder_error);
  const fs::path real_data = fs::canonical(fs::path(data_dir), data_error);
  if (!folder_error && !data_error && Holds(real_folder, real_data)) return Fail(refused);
  return {};
}

std::vector<std::string> SplitSlash(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t slash = text.find('/', start);
    parts.push_back(text.substr(start, slash - start));
    if (slash == std::string::npos) return parts;
    start = slash + 1;
  }
}

// A folder inside the lab folder: exactly <workbench>/<scenario>, both slugs.
Result<Address> OpenInLab(Application& app, const Context& ctx, const std::string& relative) {
  const std::vector<std::string> parts = SplitSlash(relative);
  if (parts.size() != 2) {
    return Fail(printfmt::Sprintf("%s is not a scenario folder of the %s lab", relative, std::string(kLocalLab)));
  }
  std::vector<models::Slug> slugs;
  for (std::string_view text : {std::string_view(kLocalLab), std::string_view(parts[0]), std::string_view(parts[1])}) {
    Result<models::Slug> slug = models::ParseSlug(text);
    if (!slug.ok()) {
      return Fail(printfmt::Errorf("%s is not a scenario folder of the %s lab: %w", relative, std::string(kLocalLab),
                                slug.error()));
    }
    slugs.push_back(*slug);
  }
  OT_ASSIGN_OR_RETURN(Resolved resolved,
                      app.Objects(ctx, FriendlyScenario{.Lab = slugs[0], .Workbench = slugs[1], .Scenario = slugs[2]}));
  if (resolved.ScenarioID.empty()) return Fail(Error::From(models::ErrNotFound));
  return Address{.ScenarioID = resolved.ScenarioID};
}

// A folder outside the lab folder: its config and files deployed as a new scenario of the
// operator's home workbench. The deployment copies the folder; later edits outside change nothing.
Result<Address> Import(Application& app, const Context& ctx, const std::string& folder, std::string_view data_dir) {
  OT_RETURN_IF_ERROR(RefuseDataFolder(folder, data_dir));
  OT_ASSIGN_OR_RETURN(std::string config, scenariofile::FindConfig(folder));
  if (!config.starts_with('/')) config = folder + "/" + config;
  const fs::path config_path(config);
  OT_ASSIGN_OR_RETURN(std::string bytes,
                      files::ReadFileInFolder(config_path.parent_path().string(), config_path.filename().string()));
  OT_ASSIGN_OR_RETURN(Resolved home, app.Objects(ctx, HomeWorkbench{}));
  if (!home.Objects.Workbench) return Fail(Error::From(models::ErrNotFound));
  OT_ASSIGN_OR_RETURN(labscenario::Scenario created,
                      home.Objects.Workbench->DeployScenario(ctx, labscenario::AuthoredSource{content::BufferSource{
                                                                      .Data = std::move(bytes), .Dir = folder}}));
  return Address{.ScenarioID = created.ID().String()};
}

}  // namespace

Result<Address> OpenSource(Application& app, const Context& ctx, std::string_view data_dir, std::string_view path) {
  if (!path.starts_with('/')) return Fail(printfmt::Sprintf("scenario folder %q is not an absolute path", path));
  const std::string folder = CleanPath(path);
  const std::string lab_folder = CleanPath(std::string(data_dir) + "/" + std::string(kLocalLab));
  const std::string relative = fs::path(folder).lexically_relative(lab_folder).generic_string();
  if (relative.empty()) return Fail(printfmt::Sprintf("Rel: can't make %s relative to %s", folder, lab_folder));
  // The lab folder itself counts as outside: it is no scenario's folder.
  if (relative == "." || Climbs(relative)) return Import(app, ctx, folder, data_dir);
  return OpenInLab(app, ctx, relative);
}

}  // namespace ot::application
