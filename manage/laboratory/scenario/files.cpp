/*
 * Resolves, reads, writes and removes files in a scenario's package folder, and answers questions
 * built on them such as the theme or the presence of documents. Paths given by callers go through
 * locate, which asks the layout for an absolute path and then checks its relative form against the
 * opened folder. Reads take no lock here. WriteFile and removePackageFile check the write
 * permission, obtain the stable scenario, take the lock for its ID, change the folder and then
 * report the change, so a failed change reports nothing.
 */
#include <filesystem>

#include "base/files/read_file.h"
#include "base/printfmt/printfmt.h"
#include "base/yaml/yaml.h"
#include "core/ostrel/theme_yaml.h"
#include "data/models/errors.h"
#include "manage/laboratory/scenario/package_dir.h"
#include "manage/laboratory/scenario/scenario.h"

namespace ot::labscenario {
namespace {

// Paths relative to the scenario folder. The theme is read through ReadFile, while the other three
// are only probed for existence.
constexpr std::string_view kTheme = "theme.yaml";
constexpr std::string_view kViz = "viz/index.html";
constexpr std::string_view kDocumentsSpec = "documents.yaml";
constexpr std::string_view kDocumentsDir = "documents";

// The path relative to the scenario folder, checked by the layout, for containment and for links.
struct Located {
  // Rel is what PackageDir works on; Abs serves callers and error texts.
  std::string Folder;
  std::string Abs;
  std::string Rel;
};

}  // namespace

namespace {
// The layout's checks come first, so a runtime-owned folder is refused before the package folder
// is opened. Rel is derived from the layout's answer, not from the caller's text:
// "seed/../herd.yaml" ends up as "herd.yaml".
Result<Located> locate(const Service& service, const Scenario& target, std::string_view relative) {
  const layout::ScenarioTarget where{target.Lab, target.Workbench, target.Row};
  OT_ASSIGN_OR_RETURN(std::string abs,
                      service.Layout().ScenarioFilePath(where, layout::RelativeScenarioFile{std::string(relative)}));
  OT_ASSIGN_OR_RETURN(std::string folder, service.ScenarioRoot(target));
  // This is computed from the text of the two paths alone and resolves no links; links are left to
  // the Check below.
  std::string rel = std::filesystem::path(abs).lexically_relative(folder).generic_string();
  // Refuses the folder itself and whatever lies above or beside it: folder /r/herd with path
  // /r/other/x gives "../other/x". Testing for "../" and not just ".." lets a file named "..a"
  // through.
  if (rel.empty() || rel == "." || rel == ".." || rel.starts_with("../")) {
    return Fail("scenario: scenario file escapes content root");
  }
  OT_ASSIGN_OR_RETURN(PackageDir dir, PackageDir::Open(folder));
  OT_RETURN_IF_ERROR(dir.Check(rel));
  return Located{std::move(folder), std::move(abs), std::move(rel)};
}
}  // namespace

// Success says nothing about existence: the file, and even its parent folders, may still be
// missing.
Result<std::string> Service::FilePath(const Scenario& target, std::string_view relative) const {
  OT_ASSIGN_OR_RETURN(Located at, locate(*this, target, relative));
  return at.Abs;
}

Result<std::string> Service::ReadFile(const Scenario& target, std::string_view relative) const {
  OT_ASSIGN_OR_RETURN(Located at, locate(*this, target, relative));
  // The PackageDir opened in locate ended with that call, so the folder is opened again and the
  // file is read by its relative path.
  auto dir = PackageDir::Open(at.Folder);
  if (!dir) return Fail(printfmt::Errorf("reading scenario file: %w", dir.error()));
  auto data = dir->Read(at.Rel);
  if (!data) return Fail(printfmt::Errorf("reading scenario file: %w", data.error()));
  // An empty optional means that the file is missing, as opposed to a failed read. ErrMissing is
  // kept as the cause so that callers such as Theme can test for it with Is.
  if (!*data) {
    return Fail(printfmt::Errorf(
        "reading scenario file: %w",
        Error::WithCause("open " + at.Abs + ": no such file or directory", Error::From(files::ErrMissing))));
  }
  return std::move(**data);
}

Result<Scenario> Service::WriteFile(const Context& ctx, const Scenario& target, std::string_view relative,
                                    std::string_view bytes) const {
  // The caller's own permissions decide, before any lookup or lock.
  if (!target.permissions_.Write) return Fail(Error::From(models::ErrReadOnly));
  // From here on current replaces target, so the path, the lock and the report all use the same
  // row.
  OT_ASSIGN_OR_RETURN(Scenario current, stableScenario(ctx, target));
  // Held until the function returns, so locating, writing and reporting one change are not
  // interleaved with another change to the same scenario.
  OT_ASSIGN_OR_RETURN(LockGuard held, LockGuard::Take(ctx, writing_.For(current.Row.ID)));
  OT_ASSIGN_OR_RETURN(Located at, locate(*this, current, relative));
  OT_ASSIGN_OR_RETURN(PackageDir dir, PackageDir::Open(at.Folder));
  // Parents must exist before the write: "docs/img/a.png" may be the first file under docs.
  if (Status made = dir.MakeParents(at.Rel, nullptr); !made.ok()) {
    return Fail(printfmt::Errorf("creating scenario file directory: %w", made.error()));
  }
  if (Status wrote = dir.Write(at.Rel, bytes); !wrote.ok()) {
    return Fail(printfmt::Errorf("writing scenario file: %w", wrote.error()));
  }
  deps_.Changed(models::ScenarioChanged{current.Lab.ID, current.Row.ID, models::ScenarioAspectFiles});
  return current;
}

// The path is resolved by a callback so that it is worked out from the current scenario under the
// lock, not from the caller's target.
Result<Scenario> Service::RemoveFile(const Context& ctx, const Scenario& target, std::string_view relative) const {
  return removePackageFile(
      ctx, target, [this, rel = std::string(relative)](const Scenario& current) { return FilePath(current, rel); });
}

Result<Scenario> Service::removePackageFile(
    const Context& ctx, const Scenario& target,
    const std::function<Result<std::string>(const Scenario&)>& locate_file) const {
  if (!target.permissions_.Write) return Fail(Error::From(models::ErrReadOnly));
  OT_ASSIGN_OR_RETURN(Scenario current, stableScenario(ctx, target));
  OT_ASSIGN_OR_RETURN(LockGuard held, LockGuard::Take(ctx, writing_.For(current.Row.ID)));
  OT_ASSIGN_OR_RETURN(std::string path, locate_file(current));
  // The locate function names an absolute path; it is removed again from the folder's descriptor.
  OT_ASSIGN_OR_RETURN(std::string folder, ScenarioRoot(current));
  // The callback may return any absolute path, so containment is tested here again, whatever the
  // callback has checked itself.
  std::string rel = std::filesystem::path(path).lexically_relative(folder).generic_string();
  if (rel.empty() || rel == "." || rel == ".." || rel.starts_with("../")) {
    return Fail("scenario: scenario file escapes content root");
  }
  OT_ASSIGN_OR_RETURN(PackageDir dir, PackageDir::Open(folder));
  OT_RETURN_IF_ERROR(dir.Check(rel));
  // A file that is already gone counts as removed, so the change below is reported in that case
  // too.
  OT_RETURN_IF_ERROR(dir.Remove(rel));
  deps_.Changed(models::ScenarioChanged{current.Lab.ID, current.Row.ID, models::ScenarioAspectFiles});
  return current;
}

Result<std::string> Service::YAML(const Scenario& target) const {
  auto path = ConfigPath(target);
  if (!path) return Fail(printfmt::Errorf("reading scenario %s config: %w", target.Row.ID.String(), path.error()));
  auto folder = ScenarioRoot(target);
  if (!folder) return Fail(printfmt::Errorf("reading scenario %s config: %w", target.Row.ID.String(), folder.error()));
  // Only the last component of the config path is used, so the config is read from directly inside
  // the scenario folder.
  auto text = files::ReadFileInFolder(*folder, std::filesystem::path(*path).filename().string());
  if (!text) return Fail(printfmt::Errorf("reading scenario %s config: %w", target.Row.ID.String(), text.error()));
  return std::move(*text);
}

// Compiles the text passed in, not the stored config; the scenario folder goes along with it as
// the buffer's folder.
Result<compile::ModelResult> Service::BufferModel(const Scenario& target, std::string_view buffer,
                                                  compile::ModelForm form) const {
  OT_ASSIGN_OR_RETURN(std::string folder, ScenarioRoot(target));
  return compile::Model(compile::NewSourceBuffer(std::string(buffer), folder), form);
}

Result<std::string> Service::DocsMarkdown(const Scenario& target) const {
  return ReadFile(target, layout::ScenarioOverviewRelative({target.Lab, target.Workbench, target.Row}));
}

Result<std::string> Service::DocsAsset(const Scenario& target, std::string_view name) const {
  // The name must be a single plain component. Two dots are refused anywhere, so "x..y.svg" fails
  // although it could not leave the folder.
  if (name.empty() || name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
      name.find("..") != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return Fail(printfmt::Errorf("invalid docs asset name %q", name));
  }
  return ReadFile(target, "docs/" + std::string(name));
}

// A missing file is a success with an empty optional. Another read error, or a file that does not
// parse, is a failure.
Result<std::optional<ostrel::Theme>> Service::Theme(const Scenario& target) const {
  auto bytes = ReadFile(target, kTheme);
  if (!bytes) {
    if (Is(bytes.error(), files::ErrMissing)) return std::optional<ostrel::Theme>();
    return Fail(bytes.error());
  }
  ostrel::Theme theme;
  yaml::Document doc;
  if (Status parsed = yaml::DecodeText(*bytes, doc, theme); !parsed.ok()) {
    return Fail(printfmt::Errorf("parsing scenario theme: %w", parsed.error()));
  }
  return std::optional<ostrel::Theme>(std::move(theme));
}

Result<std::vector<filelayout::FileNode>> Service::Files(const Context& ctx, const Scenario& target,
                                                         bool include_runtime) const {
  // Runtime folders hold experiment data, so the experiments are awaited before the tree is read;
  // a listing of the package alone does not wait.
  if (include_runtime) deps_.AwaitExperiments(ctx, target.Row.ID);
  OT_ASSIGN_OR_RETURN(std::string folder, ScenarioRoot(target));
  return ostrel::ReadTree(folder, include_runtime);
}

// Failing to find or open the folder also answers false, so callers cannot tell an error from
// absence.
bool Service::HasViz(const Scenario& target) const {
  auto folder = ScenarioRoot(target);
  if (!folder) return false;
  auto dir = PackageDir::Open(*folder);
  return dir && dir->IsFile(kViz);
}

bool Service::HasDocuments(const Scenario& target) const {
  auto folder = ScenarioRoot(target);
  if (!folder) return false;
  auto dir = PackageDir::Open(*folder);
  if (!dir) return false;
  // Either one is enough, and the folder counts even when it is empty.
  return dir->IsFile(kDocumentsSpec) || dir->IsFolder(kDocumentsDir);
}

}  // namespace ot::labscenario
