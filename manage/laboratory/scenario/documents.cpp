// A scenario's document specifications: one file per entity kind in documents/, else the index
// documents.yaml; the per-entity file wins for its entity.
#include "manage/laboratory/scenario/documents.h"

#include <filesystem>
#include <set>
#include <system_error>

#include "base/errors/fs_error.h"
#include "base/printfmt/printfmt.h"
#include "core/filesystem/filelayout/paths.h"
#include "data/models/errors.h"
#include "manage/laboratory/scenario/scenario.h"

namespace ot::labscenario {
namespace {

// Resolves, stores and removes the document specs of a scenario. ListDocumentEntities merges the
// names from both places, EntityDocumentSpec resolves one name, and DocgenConfig runs the two in
// turn to build a full config, whose referenced templates DocumentTemplates then loads. Changes go
// to the per-entity files only; the index is read here but not written. An entity name passes
// through documentSpecPath before it becomes part of a file path.
constexpr std::string_view kDocumentsIndex = "documents.yaml";
constexpr std::string_view kSpecSuffix = ".yaml";

// The index's specs; a missing or unparsable index gives none.
std::vector<docgen::DocSpec> IndexSpecs(const Service& service, const Scenario& target) {
  auto bytes = service.ReadFile(target, kDocumentsIndex);
  if (!bytes) return {};
  auto config = docgen::ParseConfig(*bytes);
  // One parse failure drops the whole index, which hides every entity that has no file of its own.
  if (!config) return {};
  return std::move(config->documents);
}

}  // namespace

// Both sentinels are joined as the cause, so a caller can test for the specific error or simply
// for ErrNotExist.
Error NoDocumentSpecs() {
  return Error::WithCause("no document specs: " + std::string(ErrNotExist.message()),
                          Error::Join({Error::From(ErrNoDocumentSpecs), Error::From(ErrNotExist)}));
}

Result<std::string> Service::documentSpecPath(const Scenario& target, std::string_view entity) const {
  if (!filelayout::localSegment(entity)) return Fail(printfmt::Errorf("invalid document entity %q", entity));
  return layout_.ScenarioEntityDocument({target.Lab, target.Workbench, target.Row}, entity);
}

std::vector<std::string> Service::ListDocumentEntities(const Scenario& target) const {
  // The set removes duplicates and sorts, so an entity with both a file and an index entry is
  // listed once.
  std::set<std::string> names;
  if (auto folder = ScenarioRoot(target)) {
    std::error_code ec;
    std::filesystem::directory_iterator it(std::filesystem::path(*folder) / "documents", ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      // The type check has its own error code, so an entry whose type cannot be read does not end
      // the walk.
      std::error_code type_ec;
      if (it->is_directory(type_ec)) continue;
      std::string name = it->path().filename().string();
      // The strict comparison skips a file named just ".yaml", which would give an empty entity;
      // "Cow.yaml" gives "Cow".
      if (name.size() > kSpecSuffix.size() && name.ends_with(kSpecSuffix)) {
        names.insert(name.substr(0, name.size() - kSpecSuffix.size()));
      }
    }
  }
  for (const docgen::DocSpec& spec : IndexSpecs(*this, target)) names.insert(spec.entity);
  return {names.begin(), names.end()};
}

Result<docgen::DocSpec> Service::EntityDocumentSpec(const Scenario& target, std::string_view entity) const {
  // Called only for its check of the name; the read below uses a path relative to the scenario
  // folder.
  OT_ASSIGN_OR_RETURN(std::string path, documentSpecPath(target, entity));
  (void)path;
  // A file that reads but does not parse returns its error at once, with no fallback to the index.
  // Any failed read, not just a missing file, moves on to the index.
  if (auto bytes = ReadFile(target, "documents/" + std::string(entity) + std::string(kSpecSuffix))) {
    return docgen::ParseDocSpec(*bytes, entity);
  }
  for (docgen::DocSpec& spec : IndexSpecs(*this, target)) {
    if (spec.entity == entity) return std::move(spec);
  }
  return Fail(printfmt::Errorf("scenario %s has no document spec for entity %q: %w", target.Row.ID.String(), entity,
                            Error::From(ErrNotExist)));
}

Result<docgen::Config> Service::DocgenConfig(const Scenario& target) const {
  std::vector<std::string> entities = ListDocumentEntities(target);
  if (entities.empty()) return Fail(printfmt::Errorf("scenario %s has %w", target.Row.ID.String(), NoDocumentSpecs()));
  docgen::Config config{.version = 1};
  for (const std::string& entity : entities) {
    // One spec that fails to resolve fails the whole config, so a broken file for one entity
    // affects them all.
    OT_ASSIGN_OR_RETURN(docgen::DocSpec spec, EntityDocumentSpec(target, entity));
    config.documents.push_back(std::move(spec));
  }
  return config;
}

Result<std::map<std::string, std::string>> Service::DocumentTemplates(const Scenario& target,
                                                                      const docgen::Config& config) const {
  std::map<std::string, std::string> templates;
  for (const docgen::DocSpec& spec : config.documents) {
    if (spec.template_ref.empty()) continue;
    // ReadFile keeps the path inside the scenario folder, follows no link and caps the size.
    auto text = ReadFile(target, spec.template_ref);
    if (!text) {
      return Fail(printfmt::Errorf("%w %q: %w", Error::From(ErrDocumentTemplate), spec.template_ref, text.error()));
    }
    // Keyed by spec name, not entity: if two specs share a name, the later template replaces the
    // earlier one. Specs without a template reference have no entry at all.
    templates[spec.name] = std::move(*text);
  }
  return templates;
}

Result<Scenario> Service::SetEntityDocumentSpec(const Context& ctx, const Scenario& target, std::string_view entity,
                                                docgen::DocSpec spec) const {
  if (!target.permissions_.Write) return Fail(Error::From(models::ErrReadOnly));
  OT_ASSIGN_OR_RETURN(std::string path, documentSpecPath(target, entity));
  (void)path;
  // An empty entity is filled in from the argument, but a different one is refused rather than
  // overwritten.
  if (!spec.entity.empty() && spec.entity != entity) {
    return Fail(printfmt::Errorf("spec entity %q conflicts with entity name %q", spec.entity, entity));
  }
  spec.entity = std::string(entity);
  auto bytes = docgen::DocSpecYAML(spec);
  if (!bytes) return Fail(printfmt::Errorf("serializing document spec for %q: %w", entity, bytes.error()));
  // A spec that would not read back would fail every render of every entity: refuse it here.
  if (auto parsed = docgen::ParseDocSpec(*bytes, entity); !parsed) {
    return Fail(printfmt::Errorf("document spec for %q: %w", entity, parsed.error()));
  }
  // WriteFile takes the stable state, makes the documents folder, replaces the file through a
  // temporary one and publishes the "files" change.
  return WriteFile(ctx, target, "documents/" + std::string(entity) + std::string(kSpecSuffix), *bytes);
}

Result<Scenario> Service::DeleteEntityDocumentSpec(const Context& ctx, const Scenario& target,
                                                   std::string_view entity) const {
  // The path is worked out from the scenario handed to the callback, not from target, and the name
  // is copied so that the callback owns it. If the index also lists the entity, its entry takes
  // effect once the file is gone.
  return removePackageFile(ctx, target, [this, name = std::string(entity)](const Scenario& current) {
    return documentSpecPath(current, name);
  });
}

}  // namespace ot::labscenario
