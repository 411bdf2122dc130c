// Validation of every source: the compile through the compile facade, with seed files read and
// no parameter overrides.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/printfmt/printfmt.h"
#include "core/engine/compile/compile.h"
#include "manage/laboratory/content/content.h"
#include "manage/laboratory/content/staging.h"
#include "manage/scenariofile/scenariofile.h"

namespace ot::content {
namespace {

// Merges several lambdas into one callable for std::visit. Without a catch-all lambda, a new
// Source alternative does not compile until it gets a handler.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Issues alone do not refuse a config; only HasError does. On success the remaining issues travel
// with the config, and on failure the config goes into the error as the partial one.
Result<Validated> Judge(compile::CompileResult result) {
  if (result.HasError) return Fail(NewValidationError(std::move(result.Issues), std::move(result.Config)));
  return Validated{std::move(result.Config), std::move(result.Issues)};
}

Result<Validated> CompileBytes(const std::string& bytes, const std::string& dir) {
  return Judge(compile::Compile(compile::BytesSource{.Buf = compile::NewSourceBuffer(bytes, dir)}));
}

// Materialises the source, validates the folder it made and removes what it staged.
Result<Validated> ValidateMaterialized(const Source& source) {
  OT_ASSIGN_OR_RETURN(Materialized m, Materialize(source));
  // The folder must exist until the compile ends. The result is kept without an early return so
  // that Cleanup also runs when validation fails.
  auto validated = internal::ValidateDirectory(m.PkgDir);
  m.Cleanup();
  return validated;
}

}  // namespace

namespace internal {

Result<Validated> ValidateDirectory(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link to a folder is treated as a folder.
  if (::stat(path.c_str(), &st) != 0) {
    return Fail(Error::New(printfmt::Sprintf("stat %s: %s", path, std::strerror(errno))));
  }
  // A path that is not a folder is taken as the config file itself; for a folder, FindConfig picks
  // the file.
  std::string config = path;
  if (S_ISDIR(st.st_mode)) {
    OT_ASSIGN_OR_RETURN(config, labscenariofile::FindConfig(path));
  }
  return Judge(compile::Compile(compile::FileSource{.Path = config}));
}

}  // namespace internal

// Directories are compiled where they lie, and config and buffer text is compiled from memory
// without staging. Bundles, templates and packages first have to become a folder on disk, so they
// go through Materialize.
Result<Validated> Validate(const Source& source) {
  return std::visit(
      Overloaded{
          [](const std::monostate&) -> Result<Validated> {
            return Fail(Error::New("validate authored content: unsupported source <nil>"));
          },
          [](const DirectorySource& s) { return internal::ValidateDirectory(s.Path); },
          [&](const BundleSource&) { return ValidateMaterialized(source); },
          [&](const TemplateSource&) { return ValidateMaterialized(source); },
          [&](const PackageSource&) { return ValidateMaterialized(source); },
          [](const ConfigSource& s) { return CompileBytes(s.Data, ""); },
          [](const BufferSource& s) { return CompileBytes(s.Data, s.Dir); },
          [](const EditingBufferConfig&) -> Result<Validated> {
            return Fail(Error::New("validate authored content: editing buffer requires a workbench scenario context"));
          },
      },
      source);
}

}  // namespace ot::content
