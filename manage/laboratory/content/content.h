// Where new scenario content comes from, turned into a package folder holding a validated
// config (Materialize), or only validated (Validate).
//
//   OT_ASSIGN_OR_RETURN(content::Materialized m,
//                       content::Materialize(content::TemplateSource{.ID = "CoffeeShop"}));
//   Install(m.PkgDir, *m.Config);   // the staged package folder and its compiled config
//   m.Cleanup();                    // removes the staging once the folder is no longer needed
//
// Every source is outside input. Staging folders are made in the system's temporary folder
// ("ot-deploy-package-*", "ot-deploy-config-*", "ot-deploy-buffer-*", "ot-template-*",
// "ot-deploy-bundle-*"); a failure leaves none behind, a success leaves exactly one, which the
// returned clean-up removes. Package file paths are checked before anything is validated:
// escaping paths, control characters and the runtime-owned folders `experiments` and
// `generations` are refused. Bundles unpack through the bundle package's bounded unpacking.
// Every compile reads only regular files inside the package folder (base/files). Functions
// are safe to call from any number of threads at once; each call owns its staging.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/errors/error.h"
#include "core/engine/issue/validation_issue.h"
#include "core/engine/model/config.h"

namespace ot::content {

// A package folder on disk (for validation also a config file).
struct DirectorySource {
  std::string Path{};
};
// The bytes of a bundle archive.
struct BundleSource {
  std::string Data{};
};
// A built-in template; empty or "blank" is the blank config.
struct TemplateSource {
  std::string ID{};
};
// A config text alone.
struct ConfigSource {
  std::string Data{};
};
// One file of a package, its path relative to the package folder ("/" separators).
struct PackageFile {
  std::string Path{};
  std::string Data{};
};
// A config text with its package files.
struct PackageSource {
  std::string Config{};
  std::vector<PackageFile> Files{};
};
// An editor buffer whose relative files are read from the folder Dir.
struct BufferSource {
  std::string Data{};
  std::string Dir{};
};
// A workbench's editing buffer: validated in place by the workbench, never materialised here.
struct EditingBufferConfig {
  std::string ID{};
  std::string Data{};
};

// The sealed set; std::monostate is "no source".
using Source = std::variant<std::monostate, DirectorySource, BundleSource, TemplateSource, ConfigSource, PackageSource,
                            BufferSource, EditingBufferConfig>;

// Refused content: the compile's issues and the partial config (null when none was built).
// Text: "config validation failed" without issues, else "config validation failed with %d
// issue(s):\n  " and the issues' string forms joined by "\n  ".
struct ValidationError {
  issue::IssueList Issues{};
  std::shared_ptr<const model::Config> Partial{};
  std::string Error() const;
};
Error NewValidationError(issue::IssueList issues, std::shared_ptr<const model::Config> partial);

// What Materialize made. Cleanup is never empty; calling it more than once is harmless. The
// staging outlives this value until Cleanup runs (a directory source stages nothing).
struct Materialized {
  std::string PkgDir{};
  std::shared_ptr<const model::Config> Config{};
  std::function<void()> Cleanup{};
};

// The package folder of the source with its validated config. Errors: ValidationError for
// refused content, bundle::BundleMalformedError and bundle::BundleIntegrityError for bundles,
// and the wrapped failures of staging.
Result<Materialized> Materialize(const Source& source);

// The compile of the source: the config and its issues (warnings and information only), or a
// ValidationError holding every issue and the partial config (As<ValidationError>(err)).
struct Validated {
  std::shared_ptr<const model::Config> Config{};
  issue::IssueList Issues{};
};
Result<Validated> Validate(const Source& source);

// The package folder of an unpacked bundle and its validated config. Refused content is a
// ValidationError (before any integrity check); contradictions are one BundleIntegrityError.
struct VerifiedBundle {
  std::string PkgDir{};
  std::shared_ptr<const model::Config> Config{};
};
Result<VerifiedBundle> VerifyBundle(const std::string& stage_dir);

// The top-level name the config bytes declare, trimmed, when it is one safe path segment; else
// "". Decoding errors are ignored.
std::string RecoverName(std::string_view config_bytes);

// The text of the blank config and the file it is materialised as.
inline constexpr std::string_view kBlankConfigFile = "my-new-scenario.yaml";
std::string_view BlankConfig();

// A package file path checked and cleaned: refused with "deploy package: auxiliary path %q
// escapes the package" when empty, absolute, escaping or holding a control character, and with
// the layout's runtime-owned error when its first segment is `experiments` or `generations`.
Result<std::string> CleanPackagePath(std::string_view path);

}  // namespace ot::content
