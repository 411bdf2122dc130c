// A scenario's bundle export: the package and its default experiment staged in a folder of their
// own, zipped into a file beside them and streamed to the destination in bounded chunks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/printfmt/printfmt.h"
#include "core/filesystem/filelayout/paths.h"
#include "core/filesystem/filelayout/scratch.h"
#include "core/filesystem/fsutil/fsutil.h"
#include "manage/laboratory/bundle/bundle.h"
#include "manage/laboratory/experiment/lab_experiment.h"
#include "manage/laboratory/scenario/scenario.h"

namespace ot::labscenario {
namespace {

namespace fs = std::filesystem;

// Where export staging folders go when no temporary root is set: inside the labs root, on the
// disk that holds the datasets being copied.
constexpr std::string_view kExportStagingFolder = ".ot-staging";
constexpr std::string_view kExportPrefix = "ot-row-bundle-export-";
// The folder zipped into the archive, and the archive beside it (never inside what is zipped).
constexpr std::string_view kTreeFolder = "tree";
constexpr std::string_view kArchiveFile = "bundle.ostrel";

Error pathFailure(std::string_view op, const std::string& path, int code) {
  return Error::New(printfmt::Sprintf("%s %s: %s", op, path, std::error_code(code, std::generic_category()).message()));
}

// Left out of a bundled experiment folder: the live dataset (a fresh copy takes its place), the
// downloads made from it, and experiment scratch.
bool notBundled(std::string_view relative) {
  if (relative.ends_with(".duckdb")) return true;
  if (relative == "exports" || relative.starts_with("exports/")) return true;
  return filelayout::ExperimentScratch(relative);
}

// The checkpoint archives of an experiment folder, sorted: every non-folder "*.zip" of
// checkpoints/ without its suffix. A missing folder has none.
Result<std::vector<std::string>> checkpointIDs(const std::string& experiment_dir) {
  std::vector<std::string> ids;
  const fs::path dir = fs::path(experiment_dir) / "checkpoints";
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec == std::errc::no_such_file_or_directory) return ids;
  if (ec)
    return Fail(
        printfmt::Errorf("export scenario: listing checkpoints: %w", pathFailure("open", dir.string(), ec.value())));
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code type_ec;
    if (it->is_directory(type_ec) || !name.ends_with(".zip")) continue;
    ids.push_back(name.substr(0, name.size() - 4));
  }
  if (ec)
    return Fail(
        printfmt::Errorf("export scenario: listing checkpoints: %w", pathFailure("readdir", dir.string(), ec.value())));
  std::sort(ids.begin(), ids.end());
  return ids;
}

// A row's time as the manifests write it; the zero time of a row that has none.
timetext::TimePoint manifestTime(const models::Time& t) {
  if (t == models::Time{}) return bundle::ZeroTime();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(t);
  return timetext::TimePoint{.Seconds = std::chrono::sys_seconds(seconds.time_since_epoch()),
                           .Nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t - seconds),
                           .Offset = {}};
}

bundle::ScenarioManifest scenarioManifest(const models::Scenario& row) {
  bundle::ScenarioManifest m{.ID = row.ID.String(),
                             .Name = row.Name,
                             .ConfigFingerprint = row.ConfigFingerprint,
                             .CatalogFingerprints = {row.CatalogFingerprints.begin(), row.CatalogFingerprints.end()},
                             .MachineCount = row.MachineCount,
                             .DeployedAt = manifestTime(row.DeployedAt),
                             .Invalid = row.Invalid,
                             .NotFound = row.ContentState == models::ContentMissing};
  if (row.Metadata) {
    const models::ScenarioMetadata& md = *row.Metadata;
    m.Meta = bundle::Metadata{.DisplayName = md.DisplayName,
                              .Tagline = md.Tagline,
                              .Description = md.Description,
                              .Context = md.Context,
                              .Category = md.Category,
                              .Tags = md.Tags,
                              .Domain = md.Domain,
                              .Author = md.Author,
                              .Version = md.Version};
  }
  return m;
}

bundle::ExperimentManifest experimentManifest(const models::Experiment& row) {
  return bundle::ExperimentManifest{
      .ID = row.ID.String(),
      .ScenarioName = row.ScenarioNameAtSeed,
      .ConfigFingerprint = row.ConfigFingerprint,
      .CatalogFingerprints = {row.CatalogFingerprints.begin(), row.CatalogFingerprints.end()},
      .SeedCount = row.SeedCount,
      .Status = row.Status,
      .CreatedAt = manifestTime(row.CreatedAt),
      .NotFound = row.ContentMissing};
}

// Places the scenario's default experiment under pkg_dir/experiments/<slug>: its folder without
// what is not bundled, a fresh dataset copy and experiment.json. An experiment without a
// checkpoint archive is not staged.
Status stageExperiment(const Context& ctx, const Dependencies& deps, const Scenario& target,
                       const std::string& pkg_dir) {
  auto found = deps.ScenarioExperiment(ctx, target.ID());
  if (!found) return printfmt::Errorf("export scenario: reading its experiment: %w", found.error());
  const LabExperimentPtr& experiment = *found;
  if (experiment == nullptr) return {};
  const std::string source = experiment->Dir();
  OT_ASSIGN_OR_RETURN(std::vector<std::string> ids, checkpointIDs(source));
  if (ids.empty()) return {};
  const models::ResolvedExperiment record = experiment->Record();
  const std::string destination = pkg_dir + "/experiments/" + record.Slug.String();
  if (Status s = fsutil::CopyTree(source, destination, notBundled); !s.ok()) {
    return printfmt::Errorf("export scenario: staging experiment: %w", s.error());
  }
  if (Status s = experiment->CopyDataset(destination + "/" + experiment->DatasetName()); !s.ok()) {
    return printfmt::Errorf("export scenario: staging the dataset: %w", s.error());
  }
  return bundle::WriteExperimentManifest(destination, experimentManifest(record));
}

// A bundle must import again: its files stay within the import bounds.
Status checkImportBound(const std::string& tree) {
  uint64_t bytes = 0, entries = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(tree, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    ++entries;
    bytes += it->file_size(type_ec);
  }
  if (ec) return printfmt::Errorf("export scenario: measuring the bundle: %w", pathFailure("walk", tree, ec.value()));
  const fsutil::UnzipLimits& limit = bundle::kImportLimits;
  if (bytes > limit.max_bytes || entries > limit.max_entries) {
    return Error::New(printfmt::Sprintf(
        "export scenario: the bundle would hold %d bytes in %d files, more than an import accepts (%d bytes, %d "
        "files), so it could not be imported again",
        bytes, entries, limit.max_bytes, limit.max_entries));
  }
  return {};
}

// Tells the destination the archive's size, then hands it the archive in bounded chunks.
Status streamArchive(const std::string& archive, ExportDestination& destination) {
  const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return pathFailure("open", archive, errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return pathFailure("stat", archive, errno);
  OT_RETURN_IF_ERROR(destination.Begin(static_cast<uint64_t>(st.st_size)));
  std::string chunk(kExportChunkBytes, '\0');
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return pathFailure("read", archive, errno);
    if (n == 0) return {};
    OT_RETURN_IF_ERROR(destination.Write(std::string_view(chunk.data(), static_cast<size_t>(n))));
  }
}

}  // namespace

Status Service::Export(const Context& ctx, const Scenario& target, std::string_view content,
                       ExportDestination& destination) const {
  const std::optional<bundle::ExportContent> parsed = bundle::ParseExportContent(content);
  if (!parsed) return printfmt::Errorf("export scenario %q: unknown content %q", target.ID().String(), content);
  deps_.AwaitExperiments(ctx, target.ID());

  std::string base = tempRoot_;
  if (base.empty()) {
    base = deps_.Root + "/" + std::string(kExportStagingFolder);
    if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) {
      return printfmt::Errorf("export scenario: creating staging directory: %w", pathFailure("mkdir", base, errno));
    }
  }
  std::string staging = base + "/" + std::string(kExportPrefix) + "XXXXXX";
  if (::mkdtemp(staging.data()) == nullptr) {
    return printfmt::Errorf("export scenario: creating staging directory: %w", pathFailure("mkdtemp", staging, errno));
  }
  Status result = [&]() -> Status {
    if (!filelayout::localSegment(target.Row.Name)) {
      return printfmt::Errorf("export scenario: name %q is not a valid package folder", target.Row.Name);
    }
    const std::string tree = staging + "/" + std::string(kTreeFolder);
    const std::string pkg_dir = tree + "/" + target.Row.Name;
    OT_ASSIGN_OR_RETURN(std::string folder, ScenarioRoot(target));
    if (Status s = bundle::CopyScenarioDir(folder, pkg_dir); !s.ok()) {
      return printfmt::Errorf("export scenario: staging package: %w", s.error());
    }
    OT_RETURN_IF_ERROR(bundle::WriteScenarioManifest(pkg_dir, scenarioManifest(target.Row)));
    if (*parsed != bundle::ExportContent::kSourceOnly) {
      OT_RETURN_IF_ERROR(stageExperiment(ctx, deps_, target, pkg_dir));
    }
    OT_RETURN_IF_ERROR(checkImportBound(tree));
    const std::string archive = staging + "/" + std::string(kArchiveFile);
    OT_RETURN_IF_ERROR(fsutil::ZipDir(tree, archive));
    if (Status s = streamArchive(archive, destination); !s.ok()) {
      return printfmt::Errorf("export scenario: writing archive: %w", s.error());
    }
    return {};
  }();
  bundle::CleanupDir(staging, result);
  return result;
}

Status Scenario::Export(const Context& ctx, std::string_view content, ExportDestination& destination) const {
  return service().Export(ctx, *this, content, destination);
}

}  // namespace ot::labscenario
