// Materialisation: every source becomes a package folder holding its validated config.
#include <filesystem>

#include "base/printfmt/printfmt.h"
#include "core/engine/compile/compile.h"
#include "core/filesystem/fsutil/fsutil.h"
#include "manage/laboratory/bundle/bundle.h"
#include "manage/laboratory/content/content.h"
#include "manage/laboratory/content/rules.h"
#include "manage/laboratory/content/scenario_templates/scenario_templates.h"
#include "manage/laboratory/content/staging.h"
#include "manage/laboratory/layout/layout.h"

namespace ot::content {
namespace {

namespace fs = std::filesystem;
using internal::CleanupOf;
using internal::MakeStaging;
using internal::RemoveStaging;

// Compiled through FromConfig like any other config text, so an edit that breaks it makes the
// blank template fail.
constexpr std::string_view kBlankConfig =
    "type: ostrel_scenario\n"
    "name: MyNewScenario\n"
    "state_machines:\n"
    "  Entity:\n"
    "    spawn: { seed: 1 }\n"
    "    init_state: Active\n"
    "    states:\n"
    "      Active: { terminal: true }\n";

// Keeps the staging root apart from the package folder. For bundles and templates the package is a
// subfolder, and removing only that would leave the root behind.
Materialized Staged(std::string staging, std::string pkg_dir, std::shared_ptr<const model::Config> cfg) {
  return Materialized{std::move(pkg_dir), std::move(cfg), CleanupOf(std::move(staging))};
}

// Both "a/Shop" and "a/Shop/" give "Shop".
std::string BaseName(const std::string& path) {
  fs::path p(path);
  if (p.filename().empty()) p = p.parent_path();  // "dir/" names dir
  return p.filename().string();
}

// The package files are written first, because the config is then validated as a buffer whose
// relative files are read from the staging folder. The config file itself is written last, once
// the content is accepted.
Result<Materialized> FromPackage(const PackageSource& s) {
  auto staging = MakeStaging("ot-deploy-package-");
  if (!staging) return Fail(printfmt::Errorf("deploy package: creating staging directory: %w", staging.error()));
  // Once the staging exists, every failing return has to go through here, or the folder stays
  // behind.
  const auto fail = [&](Error err) -> Result<Materialized> {
    RemoveStaging(*staging);
    return Fail(std::move(err));
  };
  for (const PackageFile& file : s.Files) {
    if (Status written = internal::WritePackageFile(*staging, file); !written.ok()) return fail(written.error());
  }
  auto validated = Validate(BufferSource{.Data = s.Config, .Dir = *staging});
  if (!validated) return fail(validated.error());
  auto cfg = internal::WriteConfig(*staging, validated->Config, s.Config);
  if (!cfg) return fail(printfmt::Errorf("deploy package: %w", cfg.error()));
  return Staged(*staging, *staging, *cfg);
}

// Validates before staging, so refused text never creates a folder.
Result<Materialized> FromConfig(const ConfigSource& s) {
  auto validated = Validate(s);
  if (!validated) {
    if (As<ValidationError>(validated.error()) != nullptr) return Fail(validated.error());
    // A failure that is not already a ValidationError becomes one with a single issue and no
    // partial config, so the caller meets one kind of refusal.
    return Fail(
        NewValidationError({compile::NewValidationIssue(ruleConfigNotLoaded, {validated.error().message()})}, nullptr));
  }
  auto staging = MakeStaging("ot-deploy-config-");
  if (!staging) return Fail(printfmt::Errorf("deploy config: creating staging directory: %w", staging.error()));
  auto cfg = internal::WriteConfig(*staging, validated->Config, s.Data);
  if (!cfg) {
    RemoveStaging(*staging);
    return Fail(printfmt::Errorf("deploy config: %w", cfg.error()));
  }
  return Staged(*staging, *staging, *cfg);
}

// The runtime-owned folders of an editor's scenario folder stay where they are: copying a live
// experiment's dataset and its write-ahead log without the experiment's file hold gives a torn
// copy that a later import would take for a ready experiment.
bool RuntimeOwned(std::string_view relative) {
  // Compares the whole relative path, so only the top-level folders match; a path such as
  // seed/experiments does not.
  return relative == layout::kExperimentsDir || relative == layout::kGenerationsDir;
}

// Validates against the editor's folder, then copies that folder without the runtime-owned parts.
// The buffer's text is written after the copy, since an older saved config of the same name could
// otherwise replace it.
Result<Materialized> FromBuffer(const BufferSource& s) {
  OT_ASSIGN_OR_RETURN(Validated validated, Validate(s));
  auto staging = MakeStaging("ot-deploy-buffer-");
  if (!staging) return Fail(printfmt::Errorf("deploy buffer: creating staging directory: %w", staging.error()));
  if (Status copied = fsutil::CopyTree(s.Dir, *staging, RuntimeOwned); !copied.ok()) {
    RemoveStaging(*staging);
    return Fail(printfmt::Errorf("deploy buffer: staging package directory: %w", copied.error()));
  }
  auto cfg = internal::WriteConfig(*staging, validated.Config, s.Data);
  if (!cfg) {
    RemoveStaging(*staging);
    return Fail(printfmt::Errorf("deploy buffer: %w", cfg.error()));
  }
  return Staged(*staging, *staging, *cfg);
}

// Stages nothing: PkgDir is the caller's own folder. The config's name must equal the folder's, so
// a config named Shop is accepted in "x/Shop/" and refused in "x/Cafe".
Result<Materialized> FromDirectory(const DirectorySource& s) {
  OT_ASSIGN_OR_RETURN(Validated validated, Validate(s));
  const std::string folder = BaseName(s.Path);
  if (validated.Config->Name == folder) return Materialized{s.Path, validated.Config, CleanupOf("")};
  return Fail(NewValidationError(
      {compile::NewValidationIssue(ruleConfigFolderMismatch, {validated.Config->Name, folder})}, nullptr));
}

// Reuses FromConfig, then renames the config file to its fixed name. The file on disk and
// SourceFilename must change together, or the config would name a file that is not there.
Result<Materialized> FromBlankTemplate() {
  OT_ASSIGN_OR_RETURN(Materialized m, FromConfig(ConfigSource{.Data = std::string(kBlankConfig)}));
  const fs::path from = fs::path(m.PkgDir) / m.Config->SourceFilename;
  const fs::path to = fs::path(m.PkgDir) / std::string(kBlankConfigFile);
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) {
    // `m` already owns the staging, so its own clean-up removes it.
    m.Cleanup();
    return Fail(Error::New(printfmt::Sprintf("rename %s %s: %s", from.string(), to.string(), ec.message())));
  }
  // The config is shared and const, so the new name goes into a copy.
  auto named = std::make_shared<model::Config>(*m.Config);
  named->SourceFilename = std::string(kBlankConfigFile);
  m.Config = std::move(named);
  return m;
}

Result<Materialized> FromTemplate(const TemplateSource& s) {
  // The blank template is not extracted, so it has to be sorted out before any staging is made.
  if (s.ID.empty() || s.ID == scenario_templates::kBlankID) return FromBlankTemplate();
  auto staging = MakeStaging("ot-template-");
  if (!staging) {
    return Fail(printfmt::Errorf("deploy template %q: creating staging directory: %w", s.ID, staging.error()));
  }
  auto folder = scenario_templates::Extract(s.ID, *staging);
  if (!folder) {
    RemoveStaging(*staging);
    return Fail(folder.error());
  }
  // The template's folder name is its identifier, not its scenario's name: no name rule here.
  auto validated = internal::ValidateDirectory(*folder);
  if (!validated) {
    RemoveStaging(*staging);
    return Fail(validated.error());
  }
  return Staged(*staging, *folder, validated->Config);
}

// The failure's text without the staging path, so that it names paths inside the bundle only.
std::string WithoutStaging(std::string text, const std::string& staging) {
  // With staging "/tmp/s", "open /tmp/s/Shop/scenario.json" becomes "open Shop/scenario.json".
  // Each search resumes where the last cut was made, because the rest of the text has moved up to
  // that place.
  const std::string prefix = staging + "/";
  for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at))
    text.erase(at, prefix.size());
  return text;
}

// Unpacks, then lets VerifyBundle find and check the package. Success keeps the whole staging
// folder, although PkgDir is only the package inside it; each failure removes it.
Result<Materialized> FromBundle(const BundleSource& s) {
  auto staging = MakeStaging("ot-deploy-bundle-");
  if (!staging) return Fail(printfmt::Errorf("deploy bundle: creating staging directory: %w", staging.error()));
  if (Status unpacked = bundle::UnzipBytesToDir(s.Data, *staging, bundle::kImportLimits); !unpacked.ok()) {
    RemoveStaging(*staging);
    // The message is this fixed sentence; the unpacking failure stays attached as the wrapped
    // cause.
    return Fail(Error::TypedWrapping(bundle::BundleMalformedError{"not a readable .ostrel archive (expected a zip)"},
                                     unpacked.error(), "*bundle.BundleMalformedError"));
  }
  auto verified = VerifyBundle(*staging);
  if (verified) return Staged(*staging, verified->PkgDir, verified->Config);
  RemoveStaging(*staging);
  const Error& err = verified.error();
  // Refused content and integrity problems keep their types, so callers can still read the issues
  // or problems. Anything else, such as an archive with two packages, is reported as malformed.
  if (As<ValidationError>(err) != nullptr || As<bundle::BundleIntegrityError>(err) != nullptr) return Fail(err);
  return Fail(Error::Typed(bundle::BundleMalformedError{WithoutStaging(err.message(), *staging)},
                           "*bundle.BundleMalformedError"));
}

// Joins the lambdas into one visitor by inheriting their call operators. None of those in
// Materialize is generic, so a new alternative in Source does not compile until it gets a case
// there.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

std::string_view BlankConfig() { return kBlankConfig; }

// std::visit needs the same return type from each case. The two that only fail therefore spell out
// Result<Materialized>, while the others take it from the function they call.
Result<Materialized> Materialize(const Source& source) {
  return std::visit(
      Overloaded{
          [](const std::monostate&) -> Result<Materialized> { return Fail(Error::New("deploy: nil scenario source")); },
          [](const DirectorySource& s) { return FromDirectory(s); },
          [](const BundleSource& s) { return FromBundle(s); },
          [](const TemplateSource& s) { return FromTemplate(s); },
          [](const ConfigSource& s) { return FromConfig(s); },
          [](const PackageSource& s) { return FromPackage(s); },
          [](const BufferSource& s) { return FromBuffer(s); },
          [](const EditingBufferConfig&) -> Result<Materialized> {
            return Fail(
                Error::New("deploy: an EditingBufferConfig is validated in place "
                           "(ValidateScenario), not deployed"));
          },
      },
      source);
}

}  // namespace ot::content
