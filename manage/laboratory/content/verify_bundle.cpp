// The checks of an unpacked bundle, and the name a refused config declares.
#include <filesystem>

#include "base/printfmt/printfmt.h"
#include "base/yaml/yaml.h"
#include "core/engine/model/fingerprints.h"
#include "core/filesystem/filelayout/paths.h"
#include "manage/laboratory/bundle/bundle.h"
#include "manage/laboratory/content/content.h"
#include "manage/laboratory/content/staging.h"

namespace ot::content {
namespace {

// Lists the one field that RecoverName decodes, so a config refused for other reasons can still
// yield its name.
struct NameOnly {
  std::string name;
};

}  // namespace
}  // namespace ot::content

// The specialisation has to stand outside ot::content and before the DecodeText call that uses it,
// which is why the namespaces are closed and reopened around it.
template <>
struct ot::yaml::Record<ot::content::NameOnly> {
  static constexpr std::string_view kName = "content.nameOnly";
  static constexpr auto kFields = std::tuple{Field("name", &ot::content::NameOnly::name)};
};

namespace ot::content {
namespace {

constexpr std::string_view kSeedDir = "seed";

// Returns a view into text, so text must outlive the result. For "  Shop  " the first kept index
// is 2 and the last is 5, which gives a length of 4.
std::string_view TrimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Collects every mismatch instead of stopping at the first, so one refusal can show them together.
// An empty list means the package agrees with its manifest.
std::vector<std::string> Problems(const std::string& pkg_dir, const model::Config& cfg,
                                  const bundle::ScenarioManifest& manifest) {
  std::vector<std::string> problems;
  const std::string folder = std::filesystem::path(pkg_dir).filename().string();
  if (cfg.Name != folder)
    problems.push_back(printfmt::Sprintf("config name %q does not match package folder %q", cfg.Name, folder));
  if (cfg.Name != manifest.Name) {
    problems.push_back(printfmt::Sprintf("config name %q does not match manifest name %q", cfg.Name, manifest.Name));
  }
  if (cfg.ConfigFingerprint != manifest.ConfigFingerprint) {
    problems.push_back(printfmt::Sprintf("config fingerprint %q does not match manifest fingerprint %q",
                                      cfg.ConfigFingerprint, manifest.ConfigFingerprint));
  }
  for (std::string& p :
       model::CompareCatalogFingerprints(manifest.CatalogFingerprints, cfg.CatalogFingerprints, "manifest", "config")) {
    problems.push_back(std::move(p));
  }
  const auto machines = static_cast<int64_t>(cfg.StateMachines.size());
  if (machines != manifest.MachineCount) {
    problems.push_back(
        printfmt::Sprintf("config has %d machine(s) but manifest records %d", machines, manifest.MachineCount));
  }
  // The position in StateMachines is also the machine's key in Seeding, so the index is needed
  // beside the machine.
  for (size_t i = 0; i < cfg.StateMachines.size(); ++i) {
    const model::StateMachine& m = cfg.StateMachines[i];
    if (m.LoadFile.empty()) continue;
    // Judged after cleaning: "seed/../x.csv" reads x.csv beside the config, not a seed file.
    const std::string cleaned = filelayout::CleanPath(m.LoadFile);
    // The slash is part of the prefix: "seeds/x.csv" does not pass as a file under seed.
    if (!cleaned.starts_with(std::string(kSeedDir) + "/")) {
      problems.push_back(
          printfmt::Sprintf("machine %q load_file %q must reference a file under %s/", m.Name, m.LoadFile, kSeedDir));
      continue;
    }
    // The compile has already tried the seed file. If the machine has no entry, or one of another
    // kind, the file did not yield a usable seed.
    auto seeding = cfg.Seeding.find(static_cast<model::MachineIdx>(i));
    if (seeding == cfg.Seeding.end() || !std::holds_alternative<model::SeedFromFile>(seeding->second)) {
      problems.push_back(
          printfmt::Sprintf("machine %q load_file %q is missing, empty or unreadable in the bundle (expected a valid seed "
                         "file under %s/)",
                         m.Name, m.LoadFile, kSeedDir));
    }
  }
  for (std::string& p : bundle::VerifyBundleExperiments(pkg_dir)) problems.push_back(std::move(p));
  return problems;
}

}  // namespace

// Each step needs the one before: the package folder is found under stage_dir, then its manifest
// is read, then its config is compiled. A compile failure returns as the validation error, so
// Problems runs only on a config that compiled.
Result<VerifiedBundle> VerifyBundle(const std::string& stage_dir) {
  OT_ASSIGN_OR_RETURN(const std::string pkg_dir, bundle::FindScenarioPackageDir(stage_dir));
  OT_ASSIGN_OR_RETURN(const bundle::ScenarioManifest manifest, bundle::ReadScenarioManifest(pkg_dir));
  // Refused content is reported as such before any integrity check.
  OT_ASSIGN_OR_RETURN(Validated validated, internal::ValidateDirectory(pkg_dir));
  std::vector<std::string> problems = Problems(pkg_dir, *validated.Config, manifest);
  if (!problems.empty()) {
    // The typed error keeps the list of problems, so callers can read them one by one.
    return Fail(Error::Typed(bundle::BundleIntegrityError{std::move(problems)}, "*bundle.BundleIntegrityError"));
  }
  return VerifiedBundle{pkg_dir, validated.Config};
}

// Reads the declared name from a config that may not compile. The result is empty when no name was
// decoded or when the trimmed name is not a single path segment, as with "a/b" or "..".
std::string RecoverName(std::string_view config_bytes) {
  yaml::Document doc;
  NameOnly read;
  (void)yaml::DecodeText(config_bytes, doc, read);  // what decoded before an error still counts
  std::string_view name = TrimSpace(read.name);
  if (!filelayout::localSegment(name)) return {};
  // name points into the local read, so a copy is returned.
  return std::string(name);
}

}  // namespace ot::content
