// The scenario service: the one object through which deployed scenarios change (package files,
// the semantic model, the default experiment, deletion and boot recovery), and the live
// scenario a caller holds.
//
//   OT_ASSIGN_OR_RETURN(auto service, labscenario::Service::New(deps));   // deps from the registry
//   labscenario::Scenario live = service->NewScenario(lab, workbench, row, permissions);
//   OT_RETURN_IF_ERROR(live.WriteScenarioFile(labscenario::RelativeScenarioFile{"seed/herd.csv"}, bytes));
//   OT_ASSIGN_OR_RETURN(auto seeded, live.SeedExperiment(ctx, spec, actor));   // {experiment, created}
//   OT_RETURN_IF_ERROR(live.Delete(ctx));
//
// Ownership and lifetime: the registry builds one Service at start-up and keeps it (shared) until
// shutdown; every live Scenario holds a shared pointer to it, so a live scenario never outlives its
// service. The stores and the content-move service are held shared as well.
//
// Thread safety: the Service may be used from any thread. Its only changing state are two maps
// from scenario id to a lock that only grow: the seeding lock (one seeding, or one deletion, of a
// scenario at a time) and the write lock (one writer of a scenario's package files at a time, so
// a restore never lands over another writer's files). A live Scenario belongs to its caller: its
// refreshing operations change the object in place.
//
// Errors: read-only callers get models::ErrReadOnly from every changing operation; rows not in
// lifecycle state "ready" give models::ErrNotFound; content in a move, missing or in conflict
// gives models::ErrContentNotMutable. Errors of stores, the layout and callbacks come back
// unchanged. Paths inside a scenario folder are outside input: every file is reached from the
// folder's descriptor one segment at a time without following a link (see package_dir.h).
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "core/engine/compile/compile.h"
#include "core/filesystem/filelayout/tree.h"
#include "core/osi/overlay.h"
#include "core/ostrel/ostrel.h"
#include "core/ostrel/theme.h"
#include "data/models/actor.h"
#include "data/models/caller.h"
#include "data/models/records.h"
#include "data/pg/stores/experiment_store.h"
#include "data/pg/stores/lab_store.h"
#include "data/pg/stores/scenario_store.h"
#include "data/pg/stores/workbench_store.h"
#include "features/artifacts/artifacts.h"
#include "features/docgen/config.h"
#include "features/editor/editor.h"
#include "manage/laboratory/content/content.h"
#include "manage/laboratory/contentmove/contentmove.h"
#include "manage/laboratory/experiment/create.h"
#include "manage/laboratory/experiment/lab_experiment.h"
#include "manage/laboratory/layout/layout.h"
#include "manage/laboratory/scenario/documents.h"

namespace ot::labscenario {

using LabExperimentPtr = std::shared_ptr<labexperiment::LabExperiment>;

// What a scenario's folder is doing, sent to the lab's sync. Each case carries the lab,
// workbench and scenario records.
struct ContentTarget {
  models::Lab Lab;
  models::Workbench Workbench;
  models::Scenario Scenario;
};
struct Opened {
  ContentTarget Target;
};
struct ExperimentsOpened {
  ContentTarget Target;
};
struct Removing {
  ContentTarget Target;
};
struct Removed {
  ContentTarget Target;
};
using ContentChange = std::variant<Opened, ExperimentsOpened, Removing, Removed>;

// The registry's functions, all required. The registry keeps them valid for the service's life;
// they may be called from any thread, and the service calls none of them under a lock of its
// own except the ones of experiment creation and deletion under the seeding lock.
struct Dependencies {
  std::string Root;  // the labs root folder
  std::shared_ptr<stores::LabStore> Labs;
  std::shared_ptr<stores::WorkbenchStore> Workbenches;
  std::shared_ptr<stores::ScenarioStore> Scenarios;
  std::shared_ptr<stores::ExperimentStore> Experiments;
  ostrel::DatasetBackend Dataset;  // handed to new experiments; may be empty
  std::shared_ptr<contentmove::Service> ContentMoves;

  // Drops a live experiment from memory, after its run and saving finished.
  std::function<void(const models::ExperimentID&)> Evict;
  // The scenario's default experiment, or null when it has none.
  std::function<Result<LabExperimentPtr>(const Context&, const models::ScenarioID&)> ScenarioExperiment;
  labexperiment::Admit AdmitExperiment;
  labexperiment::Register RegisterExperiment;
  std::function<Status(const Context&, const LabExperimentPtr&)> DeleteExperiment;
  std::function<void(const models::Change&)> Changed;
  std::function<void(const Context&, const ContentChange&)> SyncContent;
  // Opens the scenario if needed and waits until its content and experiments are reconciled.
  std::function<void(const Context&, const models::ScenarioID&)> AwaitExperiments;
  // Signs download links of a lab's bucket; optional (null: no bucket support, and a lab with a
  // bucket gets artifacts::ErrNoSigner from DatasetLinks).
  std::shared_ptr<artifacts::URLSigner> Signer;
};

// The lifecycle error of a "creating" row whose folder was there before its deployment: the
// recovery removes such a row without touching the folder.
inline constexpr std::string_view kForeignFolderPrefix = "scenario folder existed before the deployment: ";

// A workbench as the service sees it.
struct Workbench {
  models::Lab Lab;
  models::Workbench Record;
};

// Content that failed validation: every issue, and the partial config when one was built.
struct ValidationError {
  issue::IssueList Issues;
  std::shared_ptr<const model::Config> Partial;
  // "config validation failed", or "config validation failed with %d issue(s):\n  %s".
  std::string Error() const;
};
ot::Error MakeValidationError(issue::IssueList issues, std::shared_ptr<const model::Config> partial);

// The editor's answer for a validation.
struct ValidationResponse {
  bool Valid = false;
  std::string ParseError;  // "parse_error", left out when empty
  issue::IssueList Errors, Warnings, Info;
  // {"valid", "parse_error", "errors", "warnings", "info"}, empty members left out.
  std::string JSON() const;
};
// The response for `issues` and the refusal (none, a ValidationError, or anything else).
ValidationResponse EditorValidation(const issue::IssueList& issues, const std::optional<ot::Error>& refusal);

// A path relative to the scenario folder, "/" separated.
struct RelativeScenarioFile {
  std::string Path;
};
// The sealed set of file sources; a default-constructed one (no case) is refused.
using ScenarioFileSource = std::variant<std::monostate, RelativeScenarioFile>;

// A package file the scenario's config declares, as declared.
struct PackageFile {
  std::string Path;
  std::string Data;
};
struct Source {
  std::string YAML;
  std::vector<PackageFile> Files;  // by name
};

// Changes of the semantic model.
struct OSIRegenerate {};
struct OSIAddMetrics {
  std::vector<osi::SuggestedMetric> Metrics;
};
using OSIModelChange = std::variant<std::monostate, OSIRegenerate, OSIAddMetrics>;
struct OSIModelResult {
  int Added = 0;
  std::optional<ot::Error> OverlayError;  // the overlay's failure when the model was built without it
};

// An undo action: puts back what one write changed.
using Undo = std::function<Status()>;

// Where an exported bundle goes: told the archive's size before its first byte, then handed the
// bytes in order, in chunks of at most kExportChunkBytes. A failure of either stops the export.
class ExportDestination {
 public:
  virtual ~ExportDestination() = default;
  virtual Status Begin(uint64_t size) = 0;
  virtual Status Write(std::string_view chunk) = 0;
};
inline constexpr size_t kExportChunkBytes = size_t{1} << 20;

class Service;
struct ConfigUpdate;

// A lock whose wait can be given up: held by one LockGuard at a time.
class ScenarioLock {
 public:
  // False when the context ended first.
  bool Acquire(const Context& ctx);
  void Release();

 private:
  std::mutex mu_;
  std::condition_variable freed_;
  bool held_ = false;
};

// Document specs to store: a configuration as declared, or a drafted scaffold to parse.
struct DeclaredSpecs {
  docgen::Config Config;
};
struct ScaffoldedSpecs {
  std::string Drafted;
};
using DocumentSpecs = std::variant<std::monostate, DeclaredSpecs, ScaffoldedSpecs>;

// A caller's copy of a scenario's lab, workbench and scenario rows with its permissions.
class Scenario {
 public:
  Scenario() = default;

  models::Lab Lab;
  models::Workbench Workbench;
  models::Scenario Row;  // the scenario row

  const models::ScenarioID& ID() const { return Row.ID; }
  const models::Slug& Slug() const { return Row.Slug; }
  models::Scenario Record() const { return Row; }
  models::Lab LabRecord() const { return Lab; }
  models::Workbench WorkbenchRecord() const { return Workbench; }
  models::Permissions Permissions() const { return permissions_; }

  Status Delete(const Context& ctx) const;
  // Re-slugs the scenario through the content-move service and takes the new row.
  Status Move(const Context& ctx, const models::Slug& slug);
  Result<LabExperimentPtr> Experiment(const Context& ctx) const;
  // Replace the config (refresh); a rename changes the text's top-level name and the row's name.
  Status UpdateConfig(const Context& ctx, const ConfigUpdate& update);
  Status Rename(const Context& ctx, const std::string& name);
  // The default experiment and whether this call created it.
  Result<std::pair<LabExperimentPtr, bool>> SeedExperiment(const Context& ctx, const labexperiment::Spec& spec,
                                                           const models::Actor& actor);

  Result<compile::ModelResult> BufferModel(std::string_view buffer, compile::ModelForm form) const;
  Result<std::string> YAML() const;
  Result<OSIModelResult> SemanticModel(const Context& ctx, const OSIModelChange& change) const;
  Result<std::string> ScenarioFilePath(const ScenarioFileSource& source) const;
  Result<std::string> ReadScenarioFile(const ScenarioFileSource& source) const;
  Status WriteScenarioFile(const ScenarioFileSource& source, std::string_view bytes);
  Status RemoveScenarioFile(const ScenarioFileSource& source);
  // Needs Read: what the assistant is told about a spot of an editor buffer of this scenario
  // (see editor::BuildContext); "scenario <id>: ..." around ErrNotFound without Read.
  Result<editor::Context> BuildContext(std::string_view buffer, const editor::Selection& selection,
                                       std::string_view question) const;
  Result<std::string> DocsMarkdown() const;
  Result<std::string> DocsAsset(std::string_view name) const;
  Status SaveDocsMarkdown(std::string_view bytes);
  Result<std::string> ThemeSource() const;
  Status SaveTheme(std::string_view bytes);
  Result<std::optional<ostrel::Theme>> Theme() const;
  Result<std::string> VizHTML() const;
  Result<std::vector<filelayout::FileNode>> PackageFiles(const Context& ctx) const;
  Result<std::vector<filelayout::FileNode>> AllFiles(const Context& ctx) const;
  // The scenario folder; empty when it cannot be resolved.
  std::string ContentRoot() const;
  Result<std::string> ConfigPath() const;
  std::string AssetsDir() const;
  std::string StudioPath() const;
  std::string RESTPath() const;
  bool HasViz() const;
  bool HasDocuments() const;
  Result<labscenario::Source> ReadSource() const;

  // Document specifications (documents/<entity>.yaml, else documents.yaml).
  std::vector<std::string> ListDocumentEntities() const;
  Result<docgen::DocSpec> DocumentSpec(std::string_view entity) const;
  Result<docgen::Config> DocgenConfig() const;
  Result<std::map<std::string, std::string>> DocumentTemplates(const docgen::Config& config) const;
  Status SetDocumentSpec(const Context& ctx, std::string_view entity, docgen::DocSpec spec);
  // Writes each document of the configuration as its entity's spec, in order, replacing any; the
  // first failure stops it (specs written before stay written). Drafted text is parsed as a
  // scaffolded documents configuration first. The configuration written is returned.
  Result<docgen::Config> SetDocumentSpecs(const Context& ctx, const DocumentSpecs& specs);

  Status DeleteDocumentSpec(const Context& ctx, std::string_view entity);
  // Documents about the entities of one of this scenario's experiments.
  Result<artifacts::RenderedDocument> RenderDocument(const Context& ctx, const models::Actor& actor,
                                                     const LabExperimentPtr& experiment,
                                                     const RenderDocumentInput& input) const;
  Result<std::vector<docgen::Draft>> DraftDocuments(const Context& ctx, const LabExperimentPtr& experiment,
                                                    const DraftDocumentsInput& input) const;
  // Fills the asset albums with their missing files; the number of albums.
  Result<int> GenerateAssets() const;
  // The scenario as a bundle archive; see Service::Export.
  Status Export(const Context& ctx, std::string_view content, ExportDestination& destination) const;
  Result<std::vector<artifacts::DatasetLink>> DatasetLinks(const Context& ctx, const LabExperimentPtr& experiment,
                                                           const std::vector<std::string>& files,
                                                           std::chrono::seconds lifetime) const;

 private:
  friend class Service;
  Scenario(models::Lab lab, models::Workbench workbench, models::Scenario row, models::Permissions permissions,
           std::shared_ptr<const Service> service)
      : Lab(std::move(lab)),
        Workbench(std::move(workbench)),
        Row(std::move(row)),
        permissions_(permissions),
        service_(std::move(service)) {}
  void take(const Scenario& fresh);
  const Service& service() const;

  models::Permissions permissions_;
  std::shared_ptr<const Service> service_;
};

// Where a deployed scenario comes from.
struct AuthoredSource {
  content::Source Source;
};
// A copy of a live scenario (absent: nothing to copy).
struct CopySource {
  std::optional<labscenario::Scenario> Source;
};
// A text that did not validate, deployed unchanged and marked invalid; Name is one path segment.
struct InvalidDraftSource {
  std::string Name;
  std::string YAML;
};
using DeploySource = std::variant<std::monostate, AuthoredSource, CopySource, InvalidDraftSource>;

// In the chain of a deployment whose row could not be removed: nothing retries on that row.
inline constexpr Sentinel ErrRowKept{"the deployment's row was kept"};

// A new config text with package files beside it; Unsafe accepts a text that does not
// validate and marks the scenario invalid.
struct ConfigUpdate {
  std::string Config;
  std::vector<content::PackageFile> Files;
  bool Unsafe = false;
};

class Service : public std::enable_shared_from_this<Service> {
 public:
  // "scenario: root and concrete stores are required" without Root or a store; "scenario: every
  // registry callback is required" without one of the eight functions.
  static Result<std::shared_ptr<Service>> New(Dependencies deps);

  Scenario NewScenario(models::Lab lab, models::Workbench workbench, models::Scenario row,
                       models::Permissions permissions) const;
  Result<std::string> WorkbenchRoot(const labscenario::Workbench& workbench) const;
  Result<std::string> ScenarioRoot(const Scenario& target) const;
  // The scenario file: the folder's one config; for an invalid row also the file its marker
  // names, else the file named after the scenario.
  Result<std::string> ConfigPath(const Scenario& target) const;
  // The fresh lab and workbench, both ready and with content "ready".
  Result<labscenario::Workbench> MutableWorkbench(const Context& ctx, const labscenario::Workbench& target) const;
  // The fresh scenario; needs write permission.
  Result<Scenario> MutableScenario(const Context& ctx, const Scenario& target) const;

  // Removal: "ready" → "deleting" → folder removed → row gone.
  Status Delete(const Context& ctx, const Scenario& target) const;
  // Removes every "creating" and "deleting" scenario row with its folder; one joined error.
  Status Recover(const Context& ctx) const;

  // Package files (relative paths, "/" separated).
  Result<std::string> FilePath(const Scenario& target, std::string_view relative) const;
  Result<std::string> ReadFile(const Scenario& target, std::string_view relative) const;
  Result<Scenario> WriteFile(const Context& ctx, const Scenario& target, std::string_view relative,
                             std::string_view bytes) const;
  Result<Scenario> RemoveFile(const Context& ctx, const Scenario& target, std::string_view relative) const;
  Result<std::string> YAML(const Scenario& target) const;
  Result<compile::ModelResult> BufferModel(const Scenario& target, std::string_view buffer,
                                           compile::ModelForm form) const;
  Result<std::string> DocsMarkdown(const Scenario& target) const;
  Result<std::string> DocsAsset(const Scenario& target, std::string_view name) const;
  Result<std::optional<ostrel::Theme>> Theme(const Scenario& target) const;
  Result<std::vector<filelayout::FileNode>> Files(const Context& ctx, const Scenario& target,
                                                  bool include_runtime) const;
  bool HasViz(const Scenario& target) const;
  bool HasDocuments(const Scenario& target) const;
  Result<labscenario::Source> ReadSource(const Scenario& target) const;

  Result<OSIModelResult> SemanticModel(const Context& ctx, const Scenario& target, const OSIModelChange& change) const;

  // Document specifications. Listing never fails: unreadable folders and a missing or
  // unparsable index contribute nothing. DocgenConfig fails with NoDocumentSpecs in the chain
  // when nothing is listed; it holds the first spec of each entity, version 1. Entity names are
  // one path segment ("invalid document entity %q"). A spec is parsed back before it is
  // written, and written through a temporary file; removing a missing file counts as removed
  // and leaves the index's entry.
  std::vector<std::string> ListDocumentEntities(const Scenario& target) const;
  Result<docgen::DocSpec> EntityDocumentSpec(const Scenario& target, std::string_view entity) const;
  Result<docgen::Config> DocgenConfig(const Scenario& target) const;
  // Spec name to template text, read inside the scenario folder; "template file %q: %w".
  Result<std::map<std::string, std::string>> DocumentTemplates(const Scenario& target,
                                                               const docgen::Config& config) const;
  Result<Scenario> SetEntityDocumentSpec(const Context& ctx, const Scenario& target, std::string_view entity,
                                         docgen::DocSpec spec) const;
  Result<Scenario> DeleteEntityDocumentSpec(const Context& ctx, const Scenario& target, std::string_view entity) const;

  // Renders a document about an entity of the experiment's resident run: the entity's declared
  // spec, else one of every field of its machine. A preview prompts for narratives and keeps
  // nothing; a persist render needs the actor's workbench to be writable and keeps the document
  // with the narratives given. Refusals of the request wrap artifacts::ErrInvalidDocumentRequest;
  // an experiment of another scenario, or an unreadable scenario, is "experiment %s: %w"
  // (models::ErrNotFound). A request's config is checked as documents.yaml is.
  Result<artifacts::RenderedDocument> RenderDocument(const Context& ctx, const Scenario& target,
                                                     const models::Actor& actor, const LabExperimentPtr& experiment,
                                                     const RenderDocumentInput& input) const;
  // Drafts narratives for the declared specs (of the entities asked, else all); drafting needs
  // declared specs (NoDocumentSpecs otherwise) and ErrNoMatchingDocumentSpecs when none is kept.
  Result<std::vector<docgen::Draft>> DraftDocuments(const Context& ctx, const Scenario& target,
                                                    const LabExperimentPtr& experiment,
                                                    const DraftDocumentsInput& input) const;

  std::string AssetsDir(const Scenario& target) const;
  // Needs write permission (models::ErrReadOnly before anything is read); compiles the scenario
  // text (a ValidationError when it has errors) and makes every album's missing files, stopping
  // at the first album that fails.
  Result<int> GenerateAssets(const Scenario& target) const;
  // Signed links of files of the scenario's experiment, named below the key the lab's mirror
  // uploads the experiment folder under. A path outside the experiment folder refuses the whole
  // request; a lab without a bucket gives an empty list.
  Result<std::vector<artifacts::DatasetLink>> DatasetLinks(const Context& ctx, const Scenario& target,
                                                           const LabExperimentPtr& experiment,
                                                           const std::vector<std::string>& files,
                                                           std::chrono::seconds lifetime) const;

  // Writes the scenario as a bundle archive: the package with scenario.json and, unless `content`
  // is "source-only", the default experiment with its checkpoint archives, a fresh copy of its
  // dataset and experiment.json (an experiment without checkpoint archives is left out). The
  // archive is built in a staging folder (the temporary root, else a hidden folder in the labs
  // root, so that gigabytes of dataset do not land on a memory-backed temporary folder), refused
  // when it would not import again, and streamed to the destination; nothing is left behind.
  Status Export(const Context& ctx, const Scenario& target, std::string_view content,
                ExportDestination& destination) const;

  // Installs the source as a new ready scenario of the workbench, all or nothing: a failure
  // leaves no row and no folder, except a row whose removal failed, which stays "creating" with
  // its lifecycle error for the boot recovery.
  Result<Scenario> Deploy(const Context& ctx, const labscenario::Workbench& destination,
                          const DeploySource& source) const;

  // Replaces the scenario's config (and package files) after validating a staged copy; every
  // written file is put back when a later step fails.
  Result<Scenario> UpdateConfig(const Context& ctx, const Scenario& target, const ConfigUpdate& update) const;
  Result<Scenario> Rename(const Context& ctx, const Scenario& target, const std::string& name) const;
  // Writes the model file beside the scenario file in `folder` from `config` (whose source file
  // name is set to the scenario file's); the undo puts the previous model file back.
  Result<Undo> writeSemanticModel(const std::string& folder, model::Config& config, const std::string& name,
                                  const osi::OverlayInput& overlay) const;

  const layout::Resolver& Layout() const { return layout_; }
  const Dependencies& Deps() const { return deps_; }

  // For tests: the folder removal used by deletion, recovery and rollbacks; a fault injected
  // before a named step of a deployment or configuration change ("create row", "create
  // folder", "experiments folder", "transition", "delete row", "update row"); the folder
  // staging folders are made in.
  void SetRemoveAll(std::function<Status(const std::string&)> remove_all) { removeAll_ = std::move(remove_all); }
  void SetFaults(std::function<std::optional<Error>(std::string_view step)> faults) { faults_ = std::move(faults); }
  void SetTempRoot(std::string folder) { tempRoot_ = std::move(folder); }

 private:
  friend class Scenario;
  explicit Service(Dependencies deps);

  Result<Scenario> stableScenario(const Context& ctx, const Scenario& target) const;
  Result<std::string> documentSpecPath(const Scenario& target, std::string_view entity) const;
  // The rows read again (no waiting on the registry), ready with content "ready".
  Result<Scenario> rereadScenario(const Context& ctx, const Scenario& target) const;
  Status removeContent(const Context& ctx, const std::string& folder, const ContentTarget& target) const;
  Result<std::pair<LabExperimentPtr, bool>> SeedExperiment(const Context& ctx, Scenario& target,
                                                           labexperiment::Spec spec, const models::Actor& actor) const;
  Result<std::pair<LabExperimentPtr, bool>> seedLocked(const Context& ctx, const Scenario& target,
                                                       const labexperiment::Spec& spec,
                                                       const models::Actor& actor) const;
  Status move(const Context& ctx, Scenario& target, const models::Slug& slug) const;
  Result<Scenario> removePackageFile(const Context& ctx, const Scenario& target,
                                     const std::function<Result<std::string>(const Scenario&)>& locate) const;

  // One lock per scenario id, kept for the life of the process.
  class LockTable {
   public:
    std::shared_ptr<ScenarioLock> For(const models::ScenarioID& id);

   private:
    std::mutex mu_;
    std::map<std::string, std::shared_ptr<ScenarioLock>> locks_;
  };

  struct DeploymentInput;
  Result<DeploymentInput> materializeDeployment(const Context& ctx, const DeploySource& source) const;
  Result<DeploymentInput> materializeAuthored(const content::Source& source) const;
  Result<DeploymentInput> materializeCopy(const Context& ctx, const CopySource& source) const;
  Result<DeploymentInput> materializeInvalidDraft(const InvalidDraftSource& draft) const;
  Result<Scenario> claimSlug(const labscenario::Workbench& destination, const models::Slug& slug,
                             const DeploymentInput& input) const;
  Status importCarriedExperiments(const Scenario& created) const;
  Error rollbackDeployment(const Scenario& created, const std::string& operation, const Error& cause) const;
  Error rollbackRow(const models::Scenario& row, const std::string& operation, const Error& cause,
                    const std::string& kept_note) const;
  Result<Scenario> replaceConfig(const Context& ctx, const Scenario& target, const ConfigUpdate& update,
                                 const std::string& expected, bool rename) const;
  std::optional<Error> fault(std::string_view step) const { return faults_ ? faults_(step) : std::nullopt; }
  Result<std::string> makeStaging(std::string_view prefix) const;

  Dependencies deps_;
  layout::Resolver layout_;
  std::function<Status(const std::string&)> removeAll_;
  std::function<std::optional<Error>(std::string_view)> faults_;
  std::string tempRoot_;
  mutable LockTable seeding_;
  mutable LockTable writing_;
};

// Holds a scenario lock until destroyed.
class LockGuard {
 public:
  // Waits no longer than the context allows; its error when it ends first.
  static Result<LockGuard> Take(const Context& ctx, std::shared_ptr<ScenarioLock> lock);
  LockGuard(LockGuard&& other) noexcept : lock_(std::move(other.lock_)) {}
  LockGuard& operator=(LockGuard&&) = delete;
  ~LockGuard();

 private:
  explicit LockGuard(std::shared_ptr<ScenarioLock> lock) : lock_(std::move(lock)) {}
  std::shared_ptr<ScenarioLock> lock_;
};

}  // namespace ot::labscenario
