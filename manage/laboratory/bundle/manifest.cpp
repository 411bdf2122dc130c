// The two manifests: scenario.json of a package and experiment.json of a carried experiment.
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/files/read_file.h"
#include "base/printfmt/printfmt.h"
#include "base/jsonrecord/record.h"
#include "core/filesystem/fsutil/fsutil.h"
#include "manage/laboratory/bundle/bundle.h"

namespace ot::bundle {
namespace {

// The records as read: times stay text until they are parsed, so a bad time is reported as one.
struct RawMetadata {
  std::string DisplayName, Tagline, Description, Context, Category;
  std::vector<std::string> Tags;
  std::string Domain, Author, Version;
};
struct RawScenarioManifest {
  std::string ID, Name, ConfigFingerprint;
  std::map<std::string, std::string> CatalogFingerprints;
  int64_t MachineCount = 0;
  std::optional<RawMetadata> Meta;
  // Optional so that a missing time, which becomes ZeroTime, differs from a present but unparsable
  // one, which is an error.
  std::optional<std::string> DeployedAt;
  bool Invalid = false, NotFound = false;
};
struct RawExperimentManifest {
  std::string ID, ScenarioName, ConfigFingerprint;
  std::map<std::string, std::string> CatalogFingerprints;
  int64_t SeedCount = 0;
  std::string Status;
  std::optional<std::string> CreatedAt;
  bool NotFound = false;
};

}  // namespace
}  // namespace ot::bundle

namespace jr = ot::jsonrecord;
// The specializations sit at global scope, outside ot::bundle, because a template may only be
// specialized from a namespace that encloses its own. The raw types stay reachable by this name
// although they live in an unnamed namespace.
template <>
struct ot::jsonrecord::Record<ot::bundle::RawMetadata> {
  using T = ot::bundle::RawMetadata;
  static constexpr std::string_view kName = "bundle.Metadata";
  // These names are what decoding looks for; EncodeScenarioManifest writes the same names by hand,
  // so a renamed or added member has to change in both places, or written manifests no longer read
  // back in full.
  static constexpr auto kFields = std::tuple{jr::Field("display_name", &T::DisplayName),
                                             jr::Field("tagline", &T::Tagline),
                                             jr::Field("description", &T::Description),
                                             jr::Field("context", &T::Context),
                                             jr::Field("category", &T::Category),
                                             jr::Field("tags", &T::Tags),
                                             jr::Field("domain", &T::Domain),
                                             jr::Field("author", &T::Author),
                                             jr::Field("version", &T::Version)};
};
// The metadata member is a RawMetadata, so that type's table is declared first: a specialization
// must come before the first use that would instantiate the template.
template <>
struct ot::jsonrecord::Record<ot::bundle::RawScenarioManifest> {
  using T = ot::bundle::RawScenarioManifest;
  static constexpr std::string_view kName = "bundle.ScenarioManifest";
  static constexpr auto kFields = std::tuple{jr::Field("id", &T::ID),
                                             jr::Field("name", &T::Name),
                                             jr::Field("config_fingerprint", &T::ConfigFingerprint),
                                             jr::Field("catalog_fingerprints", &T::CatalogFingerprints),
                                             jr::Field("machine_count", &T::MachineCount),
                                             jr::Field("metadata", &T::Meta),
                                             jr::Field("deployed_at", &T::DeployedAt),
                                             jr::Field("invalid", &T::Invalid),
                                             jr::Field("not_found", &T::NotFound)};
};
template <>
struct ot::jsonrecord::Record<ot::bundle::RawExperimentManifest> {
  using T = ot::bundle::RawExperimentManifest;
  static constexpr std::string_view kName = "bundle.ExperimentManifest";
  // Besides this table, a new member needs a place in RawExperimentManifest, in the public struct,
  // and in the encoder and decoder below, which copy member by member.
  static constexpr auto kFields = std::tuple{jr::Field("id", &T::ID),
                                             jr::Field("scenario_name", &T::ScenarioName),
                                             jr::Field("config_fingerprint", &T::ConfigFingerprint),
                                             jr::Field("catalog_fingerprints", &T::CatalogFingerprints),
                                             jr::Field("seed_count", &T::SeedCount),
                                             jr::Field("status", &T::Status),
                                             jr::Field("created_at", &T::CreatedAt),
                                             jr::Field("not_found", &T::NotFound)};
};

namespace ot::bundle {
namespace {

using Json = nlohmann::ordered_json;

Json FingerprintsJSON(const std::map<std::string, std::string>& fingerprints) {
  Json object = Json::object();
  for (const auto& [name, fingerprint] : fingerprints) object[name] = fingerprint;  // sorted by the map
  return object;
}

// Leaves an empty text out entirely, so an unset member reads back as the empty string it was.
void PutIfSet(Json& object, const char* key, const std::string& value) {
  if (!value.empty()) object[key] = value;
}

// Two-space indent, no final line break. Bad UTF-8 in a text is written as U+FFFD instead of
// throwing: a manifest never fails to encode.
std::string Dump(const Json& j) { return j.dump(2, ' ', false, Json::error_handler_t::replace); }

// A present text must be RFC 3339; otherwise the error starts with the member's name, as in
// "member deployed_at: ...", and the whole decode fails with it.
Result<timetext::TimePoint> ParseTime(const std::optional<std::string>& text, std::string_view member) {
  if (!text.has_value()) return ZeroTime();
  auto parsed = timetext::ParseRFC3339(*text);
  if (!parsed) return Fail(printfmt::Errorf("member %s: %w", member, parsed.error()));
  return *parsed;
}

Result<std::string> ReadManifest(const std::string& dir, std::string_view name) {
  // Inside the folder, no link followed, a regular file of at most kMaxManifestBytes.
  auto bytes = files::ReadFileInFolder(dir, name, kMaxManifestBytes);
  if (!bytes) {
    // %w keeps the cause recognisable behind the path, which the not-exist check on a missing
    // experiment.json depends on.
    return Fail(printfmt::Errorf("open %s: %w", (std::filesystem::path(dir) / std::string(name)).string(), bytes.error()));
  }
  return *bytes;
}

}  // namespace

timetext::TimePoint ZeroTime() { return timetext::Date(1, 1, 1); }

// ordered_json keeps insertion order, so the order of these statements is the order in the file;
// moving a line changes the bytes written.
std::string EncodeScenarioManifest(const ScenarioManifest& m) {
  Json j = Json::object();
  j["id"] = m.ID;
  j["name"] = m.Name;
  j["config_fingerprint"] = m.ConfigFingerprint;
  if (!m.CatalogFingerprints.empty()) j["catalog_fingerprints"] = FingerprintsJSON(m.CatalogFingerprints);
  j["machine_count"] = m.MachineCount;
  // A present block with no filled member is still written, as an empty object, so its presence is
  // not lost in the text.
  if (m.Meta.has_value()) {
    Json meta = Json::object();
    PutIfSet(meta, "display_name", m.Meta->DisplayName);
    PutIfSet(meta, "tagline", m.Meta->Tagline);
    PutIfSet(meta, "description", m.Meta->Description);
    PutIfSet(meta, "context", m.Meta->Context);
    PutIfSet(meta, "category", m.Meta->Category);
    // PutIfSet takes texts only, so the list gets its own emptiness check.
    if (!m.Meta->Tags.empty()) meta["tags"] = m.Meta->Tags;
    PutIfSet(meta, "domain", m.Meta->Domain);
    PutIfSet(meta, "author", m.Meta->Author);
    PutIfSet(meta, "version", m.Meta->Version);
    j["metadata"] = std::move(meta);
  }
  // This format keeps a fraction where there is one: half a second past ten is written
  // 10:00:00.5Z, while a whole second gets no fraction.
  j["deployed_at"] = timetext::FormatRFC3339Nano(m.DeployedAt);
  if (m.Invalid) j["invalid"] = true;
  if (m.NotFound) j["not_found"] = true;
  return Dump(j);
}

std::string EncodeExperimentManifest(const ExperimentManifest& m) {
  Json j = Json::object();
  j["id"] = m.ID;
  j["scenario_name"] = m.ScenarioName;
  j["config_fingerprint"] = m.ConfigFingerprint;
  if (!m.CatalogFingerprints.empty()) j["catalog_fingerprints"] = FingerprintsJSON(m.CatalogFingerprints);
  // Written even when 0, unlike not_found, which appears only when true.
  j["seed_count"] = m.SeedCount;
  j["status"] = m.Status;
  j["created_at"] = timetext::FormatRFC3339Nano(m.CreatedAt);
  if (m.NotFound) j["not_found"] = true;
  return Dump(j);
}

// Unmarshal fills the raw record and refuses bad syntax and wrong types; the time is parsed
// afterwards, and a failure in either step returns before a manifest is handed out.
Result<ScenarioManifest> DecodeScenarioManifest(std::string_view json) {
  RawScenarioManifest raw;
  OT_RETURN_IF_ERROR(jsonrecord::Unmarshal(json, raw));
  ScenarioManifest m;
  m.ID = raw.ID;
  m.Name = raw.Name;
  m.ConfigFingerprint = raw.ConfigFingerprint;
  m.CatalogFingerprints = raw.CatalogFingerprints;
  m.MachineCount = raw.MachineCount;
  if (raw.Meta.has_value()) {
    const RawMetadata& r = *raw.Meta;
    // Filled by position: the order has to follow the members of Metadata. Most are strings, so
    // two swapped ones would still compile and end up in the wrong member.
    m.Meta =
        Metadata{r.DisplayName, r.Tagline, r.Description, r.Context, r.Category, r.Tags, r.Domain, r.Author, r.Version};
  }
  OT_ASSIGN_OR_RETURN(m.DeployedAt, ParseTime(raw.DeployedAt, "deployed_at"));
  m.Invalid = raw.Invalid;
  m.NotFound = raw.NotFound;
  return m;
}

// The meaning of the values is not checked here: a seed count of -1 or a status of "done" decodes
// without error, and CheckManifest in the experiment checks turns them into problems.
Result<ExperimentManifest> DecodeExperimentManifest(std::string_view json) {
  RawExperimentManifest raw;
  OT_RETURN_IF_ERROR(jsonrecord::Unmarshal(json, raw));
  ExperimentManifest m;
  m.ID = raw.ID;
  m.ScenarioName = raw.ScenarioName;
  m.ConfigFingerprint = raw.ConfigFingerprint;
  m.CatalogFingerprints = raw.CatalogFingerprints;
  m.SeedCount = raw.SeedCount;
  m.Status = raw.Status;
  OT_ASSIGN_OR_RETURN(m.CreatedAt, ParseTime(raw.CreatedAt, "created_at"));
  m.NotFound = raw.NotFound;
  return m;
}

// Read and decode failures carry different prefixes, "reading" and "decoding", so the message
// shows whether the file or its content was the trouble.
Result<ScenarioManifest> ReadScenarioManifest(const std::string& pkg_dir) {
  auto bytes = ReadManifest(pkg_dir, kScenarioManifestFile);
  if (!bytes) return Fail(printfmt::Errorf("reading scenario manifest: %w", bytes.error()));
  auto manifest = DecodeScenarioManifest(*bytes);
  if (!manifest) return Fail(printfmt::Errorf("decoding scenario manifest: %w", manifest.error()));
  return manifest;
}

// The text is complete before the file is touched, so the one failure reported is that of the
// write.
Status WriteScenarioManifest(const std::string& pkg_dir, const ScenarioManifest& manifest) {
  std::string text = EncodeScenarioManifest(manifest);
  Status written =
      fsutil::WriteBytes((std::filesystem::path(pkg_dir) / std::string(kScenarioManifestFile)).string(), text);
  if (!written.ok()) return printfmt::Errorf("writing scenario manifest: %w", written.error());
  return {};
}

Result<ExperimentManifest> ReadExperimentManifest(const std::string& exp_dir) {
  // The read error stays unchanged: a missing manifest is recognisable as not-exist.
  OT_ASSIGN_OR_RETURN(std::string bytes, ReadManifest(exp_dir, kExperimentManifestFile));
  // Only decoding errors gain a prefix here; VerifyBundleExperiments puts either kind behind its
  // own "is missing a readable experiment.json".
  auto manifest = DecodeExperimentManifest(bytes);
  if (!manifest) return Fail(printfmt::Errorf("decoding experiment manifest: %w", manifest.error()));
  return manifest;
}

// exp_dir is the experiment's own folder, for example experiments/default, not the package folder.
Status WriteExperimentManifest(const std::string& exp_dir, const ExperimentManifest& manifest) {
  std::string text = EncodeExperimentManifest(manifest);
  Status written =
      fsutil::WriteBytes((std::filesystem::path(exp_dir) / std::string(kExperimentManifestFile)).string(), text);
  if (!written.ok()) return printfmt::Errorf("writing experiment manifest: %w", written.error());
  return {};
}

}  // namespace ot::bundle
