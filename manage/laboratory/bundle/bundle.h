// The one-file form of a scenario: a zip archive (".ostrel") holding one package folder named
// after the scenario with its manifest scenario.json and, unless exported as source only, the
// default experiment under experiments/<slug>/ with experiment.json and its checkpoint archives.
//
//   OT_ASSIGN_OR_RETURN(std::string bytes, bundle::ZipDirToBytes(staging));
//   OT_RETURN_IF_ERROR(bundle::UnzipBytesToDir(bytes, stage));          // bounded, no links
//   OT_ASSIGN_OR_RETURN(std::string pkg, bundle::FindScenarioPackageDir(stage));
//   OT_ASSIGN_OR_RETURN(bundle::ScenarioManifest m, bundle::ReadScenarioManifest(pkg));
//   std::vector<std::string> problems = bundle::VerifyBundleExperiments(pkg);
//
// Bundles come from others: unpacking refuses escaping, absolute and link entries and stops at
// kImportLimits; each carried checkpoint archive is unpacked within the checkpoint reader's own
// bounds; manifests are read with a size cap and checked ranges. Plain functions; each call uses
// temporary files or folders of its own ("ot-bundle-*"), so any number may run at once.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "base/timetext/time.h"
#include "core/filesystem/fsutil/fsutil.h"

namespace ot::bundle {

inline constexpr std::string_view kScenarioManifestFile = "scenario.json";
inline constexpr std::string_view kExperimentManifestFile = "experiment.json";
inline constexpr std::string_view kBundleSuffix = ".ostrel";

// What an imported bundle may expand to: a package with one carried experiment's dataset and
// checkpoints, never more than this.
inline constexpr fsutil::UnzipLimits kImportLimits{.max_bytes = uint64_t{8} << 30, .max_entries = 100'000};
// The largest manifest read: a few short texts.
inline constexpr uint64_t kMaxManifestBytes = uint64_t{1} << 20;

// The zero time of a record that never had one: 0001-01-01T00:00:00Z.
timetext::TimePoint ZeroTime();

// The scenario metadata block, each member left out when empty.
struct Metadata {
  std::string DisplayName{};  // display_name
  std::string Tagline{};
  std::string Description{};
  std::string Context{};
  std::string Category{};
  std::vector<std::string> Tags{};
  std::string Domain{};
  std::string Author{};
  std::string Version{};
  bool operator==(const Metadata&) const = default;
};

// scenario.json.
struct ScenarioManifest {
  std::string ID{};
  std::string Name{};
  std::string ConfigFingerprint{};
  std::map<std::string, std::string> CatalogFingerprints{};  // left out when empty
  int64_t MachineCount = 0;
  std::optional<Metadata> Meta{};  // "metadata", left out when absent
  // RFC 3339 with the fraction where present; always written, the zero time included.
  timetext::TimePoint DeployedAt = ZeroTime();
  bool Invalid = false;   // left out when false
  bool NotFound = false;  // left out when false
  bool operator==(const ScenarioManifest&) const = default;
};

// experiment.json.
struct ExperimentManifest {
  std::string ID{};
  std::string ScenarioName{};
  std::string ConfigFingerprint{};
  std::map<std::string, std::string> CatalogFingerprints{};  // left out when empty
  int64_t SeedCount = 0;                                     // 0: not given
  std::string Status{};                                      // creating, ready, running, error or deleting
  timetext::TimePoint CreatedAt = ZeroTime();                  // RFC 3339
  bool NotFound = false;                                     // left out when false
  bool operator==(const ExperimentManifest&) const = default;
};

// The manifests' JSON text: members in table order, two-space indent, map keys sorted, no final
// line break.
std::string EncodeScenarioManifest(const ScenarioManifest& manifest);
std::string EncodeExperimentManifest(const ExperimentManifest& manifest);
// Decoding: member names match without regard to case, unknown members are ignored; a wrong
// type, bad UTF-8 or an integer out of range fails.
Result<ScenarioManifest> DecodeScenarioManifest(std::string_view json);
Result<ExperimentManifest> DecodeExperimentManifest(std::string_view json);

// Read or write the manifest in the package (experiment) folder; files are 0644. Reading refuses
// links and non-regular files; a missing experiment.json keeps its not-exist error.
Result<ScenarioManifest> ReadScenarioManifest(const std::string& pkg_dir);
Status WriteScenarioManifest(const std::string& pkg_dir, const ScenarioManifest& manifest);
Result<ExperimentManifest> ReadExperimentManifest(const std::string& exp_dir);
Status WriteExperimentManifest(const std::string& exp_dir, const ExperimentManifest& manifest);

// The archive bytes of the folder (fsutil::ZipDir through a temporary "ot-bundle-*.ostrel").
Result<std::string> ZipDirToBytes(const std::string& dir);
// Unpacks the archive bytes into dest_dir within `limits` (kImportLimits for imports).
Status UnzipBytesToDir(std::string_view data, const std::string& dest_dir,
                       const fsutil::UnzipLimits& limits = kImportLimits);

// The one top-level folder of an unpacked bundle that holds a scenario.json.
Result<std::string> FindScenarioPackageDir(const std::string& stage_dir);

// Copies the package part of a scenario folder: every top-level entry except `experiments`.
Status CopyScenarioDir(const std::string& src_dir, const std::string& dst);

// The problems of the experiments carried under pkg_dir/experiments, in the order found (empty
// when none are carried): an unreadable or missing experiment.json, a manifest whose scenario
// name is no safe file stem, whose status is not one of the five or whose seed count is
// negative, and checkpoint archives that do not unpack or whose checkpoint-zip.json is refused.
std::vector<std::string> VerifyBundleExperiments(const std::string& pkg_dir);

// Removes the staging folder; a failure becomes "cleaning staging directory %q: %w" when `result`
// holds no error yet. Call it explicitly before returning `result`.
void CleanupDir(const std::string& dir, Status& result);
// Removes a transient file or folder; a failure is logged at warn ("removing transient path").
void RemoveOrWarn(const std::string& path);

// The bundle cannot be read as a bundle.
struct BundleMalformedError {
  std::string Reason{};
  std::string Error() const;  // "scenario bundle is malformed: " + Reason
};
// The bundle is readable but contradicts itself.
struct BundleIntegrityError {
  std::vector<std::string> Problems{};
  std::string Error() const;  // "scenario bundle failed integrity check (%d problem(s)):\n  ..."
};

// What an export carries.
enum class ExportContent { kDefault, kCheckpoint, kSourceOnly };
// "" and "checkpoint" carry the default experiment, "source-only" the package alone; else nullopt.
std::optional<ExportContent> ParseExportContent(std::string_view text);

}  // namespace ot::bundle
