// The checks of the experiments a bundle carries under its package's experiments folder.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/printfmt/printfmt.h"
#include "core/engine/checkpointzip/archive.h"
#include "core/engine/checkpointzip/meta.h"
#include "core/filesystem/filelayout/names.h"
#include "manage/laboratory/bundle/bundle.h"
#include "manage/laboratory/bundle/temp.h"

namespace ot::bundle {
namespace {

namespace fs = std::filesystem;

// CheckManifest spells these five out again in its message, so a status added here has to be added
// there too.
constexpr std::array<std::string_view, 5> kStatuses = {"creating", "ready", "running", "error", "deleting"};

struct Listing {
  std::vector<std::string> folders;
  std::vector<std::string> files;  // regular files only
};

// The folder's sub-folders and regular files, each sorted; links and other kinds are neither.
Result<Listing> List(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return Fail(Error::New(printfmt::Sprintf("open %s: %s", dir.string(), ec.message())));
  Listing listing;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return Fail(Error::New(printfmt::Sprintf("readdir %s: %s", dir.string(), ec.message())));
    // Looks at the entry itself, not at what a link points to, so a link to a folder lands in
    // neither list.
    const fs::file_status st = it->symlink_status(ec);
    if (ec) continue;
    std::string name = it->path().filename().string();
    if (fs::is_directory(st))
      listing.folders.push_back(std::move(name));
    else if (fs::is_regular_file(st))
      listing.files.push_back(std::move(name));
  }
  // Directory iteration has no defined order; sorting makes the problems come out in the same
  // order for the same bundle.
  std::sort(listing.folders.begin(), listing.folders.end());
  std::sort(listing.files.begin(), listing.files.end());
  return listing;
}

// The archive unpacks within the checkpoint reader's own bounds and its description is of the
// supported format version.
Status CheckCheckpointArchive(const std::string& archive) {
  auto staging = MakeTempDir("ot-bundle-cp-");
  if (!staging) return printfmt::Errorf("creating checkpoint staging directory: %w", staging.error());
  Status result;
  // Unpack has to succeed first, since ReadMeta reads from the staging folder it fills; an archive
  // that fails to unpack yields that one error.
  if (Status unpacked = checkpointzip::Unpack(archive, *staging); !unpacked.ok()) {
    result = printfmt::Errorf("extracting checkpoint zip: %w", unpacked.error());
  } else if (auto meta = checkpointzip::ReadMeta(*staging); !meta) {
    result = meta.error();
  }
  // Runs on success and failure alike and before the return, because a failed removal becomes the
  // result when the archive itself had no error.
  CleanupDir(*staging, result);
  return result;
}

// What a carried experiment's manifest must hold before its values name files or rows.
void CheckManifest(const std::string& slug, const ExperimentManifest& m, std::vector<std::string>& problems) {
  // Only the verdict counts here; the stem itself is dropped. A name such as "../x" is refused.
  if (auto stem = filelayout::ArtifactStem("", m.ScenarioName); !stem) {
    problems.push_back(
        printfmt::Sprintf("carried experiment %q: scenario name %q: %v", slug, m.ScenarioName, stem.error()));
  }
  if (std::find(kStatuses.begin(), kStatuses.end(), m.Status) == kStatuses.end()) {
    problems.push_back(printfmt::Sprintf(
        "carried experiment %q: status %q is not one of creating, ready, running, error, deleting", slug, m.Status));
  }
  // Zero passes, as it means the count was not given.
  if (m.SeedCount < 0) {
    problems.push_back(printfmt::Sprintf("carried experiment %q: seed_count %d is negative", slug, m.SeedCount));
  }
}

}  // namespace

// Collects problems and goes on to the next folder instead of stopping at the first, so a bundle
// with several problems is reported in one pass.
std::vector<std::string> VerifyBundleExperiments(const std::string& pkg_dir) {
  std::vector<std::string> problems;
  const fs::path experiments = fs::path(pkg_dir) / "experiments";
  struct stat st {};
  // Only a missing folder means nothing is carried. lstat sees a dangling link as present, so that
  // case goes on to List and is reported as a problem.
  if (::lstat(experiments.c_str(), &st) != 0 && errno == ENOENT) return problems;
  auto carried = List(experiments);
  if (!carried) {
    problems.push_back(printfmt::Sprintf("reading carried experiments directory: %v", carried.error()));
    return problems;
  }
  for (const std::string& slug : carried->folders) {
    const fs::path dir = experiments / slug;
    auto manifest = ReadExperimentManifest(dir.string());
    if (!manifest) {
      problems.push_back(
          printfmt::Sprintf("carried experiment %q is missing a readable experiment.json: %v", slug, manifest.error()));
      // Without a readable manifest the checkpoints are not looked at, so such an experiment adds
      // exactly one problem.
      continue;
    }
    CheckManifest(slug, *manifest, problems);
    const fs::path checkpoints = dir / "checkpoints";
    // An experiment may carry no checkpoints; problems CheckManifest found stay in the list.
    if (::lstat(checkpoints.c_str(), &st) != 0 && errno == ENOENT) continue;
    auto archives = List(checkpoints);
    if (!archives) {
      problems.push_back(
          printfmt::Sprintf("carried experiment %q: reading checkpoints directory: %v", slug, archives.error()));
      continue;
    }
    for (const std::string& name : archives->files) {
      // The suffix is compared with case, so "zz.ZIP" is skipped.
      if (!name.ends_with(".zip")) continue;
      if (Status readable = CheckCheckpointArchive((checkpoints / name).string()); !readable.ok()) {
        problems.push_back(printfmt::Sprintf("carried experiment %q checkpoint %q: %v", slug, name, readable.error()));
      }
    }
  }
  return problems;
}

}  // namespace ot::bundle
