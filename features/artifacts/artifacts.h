// Documents kept with an experiment: rendered for its live entities, saved under the experiment
// folder's documents/ with an index.json, read back for the REST routes, Typst documents compiled
// to a PDF beside them with their pictures, and signed download links for datasets in a bucket.
//
//   artifacts::DocumentRequest req{.Experiment = &view, .Spec = spec, .Templates = templates,
//                                  .Narrative = docgen::PromptNarrative{},
//                                  .Persistence = artifacts::Persist{}};
//   OT_ASSIGN_OR_RETURN(artifacts::RenderedDocument doc, artifacts::RenderDocument(ctx, req));
//   // doc.Path == "customer/customer-00000001-invoice.html"
//
// Saves to one experiment folder are serialised by a process-wide lock per folder; readers take
// no lock and rely on whole-file replacement. Everything read back (index.json may come with an
// imported bundle, relative paths come from requests) goes through base/files: below the
// documents folder, no links, regular files, size caps.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/context/context.h"
#include "base/errors/status.h"
#include "core/engine/model/config.h"
#include "features/docgen/docgen.h"

namespace ot::artifacts {

inline constexpr Sentinel ErrInvalidDocumentRequest{"artifacts: invalid document request"};
inline constexpr Sentinel ErrNoLiveInstance{"artifacts: the experiment has no live instance to render a document for"};

// What this package needs of an experiment: its folders, its compiled scenario and reads of its
// live entities, as the experiment facade offers them.
class ExperimentView {
 public:
  virtual ~ExperimentView() = default;
  virtual std::string Dir() const = 0;          // the experiment folder
  virtual std::string ScenarioDir() const = 0;  // where the scenario's asset albums live
  virtual bool ReadOnly() const = 0;            // the run stays in memory
  virtual const model::Config* Scenario() const = 0;
  // One entity with its current state under "current_state"; "entity not found" when absent.
  virtual Result<docgen::Instance> EntityDetail(std::string_view machine, std::string_view id) const = 0;
  // Up to `limit` live entities of the machine from the first one on, system fields included.
  virtual Result<std::vector<docgen::Instance>> LiveInstances(std::string_view machine, int limit) const = 0;
};

// One entry of documents/index.json.
struct DocumentRecord {
  nlohmann::ordered_json Document = nlohmann::ordered_json::object();  // the document's own members
  std::string File{};
  std::string PDFFile{};              // empty: none
  std::vector<std::string> Assets{};  // stored picture paths, sorted
  std::string GeneratedAt{};

  std::string Name() const;
  std::string Entity() const;
  std::string EntityID() const;
};

// --- The documents folder ---------------------------------------------------------------------

// The largest index.json read back and the largest document file served.
inline constexpr uint64_t kMaxIndexBytes = uint64_t{64} << 20;
inline constexpr uint64_t kMaxDocumentFileBytes = uint64_t{256} << 20;

Status SaveDocuments(const ExperimentView& experiment, const std::vector<docgen::Document>& documents);
Result<std::vector<DocumentRecord>> ReadDocumentIndex(const std::string& experiment_dir);
Result<std::string> ReadDocumentFile(const std::string& experiment_dir, std::string_view relative_path);

// The file path of a document below the documents folder, by its body: html, else typ, else md.
std::string DocumentArtifactRelPath(const docgen::Document& document);
std::string DocumentFormat(const docgen::Document& document);

// The index as written: a JSON array indented by two blanks, without a final line feed.
Result<std::string> MarshalDocumentIndex(const std::vector<DocumentRecord>& records);
Result<std::vector<DocumentRecord>> DecodeDocumentIndex(std::string_view bytes);

// --- Rendering --------------------------------------------------------------------------------

struct Persist {};
struct Discard {};
// monostate: not chosen, which RenderDocument refuses.
using Persistence = std::variant<std::monostate, Persist, Discard>;

struct DocumentRequest {
  const ExperimentView* Experiment = nullptr;
  docgen::DocSpec Spec{};
  std::map<std::string, std::string> Templates{};
  std::string InstanceID{};
  bool Provenance = false;
  docgen::Narrative Narrative{};
  artifacts::Persistence Persistence{};
};

struct RenderedDocument {
  docgen::Document Document{};
  std::string Path{};    // empty when discarded
  std::string Format{};  // "html", "typ" or "md"
  int64_t Bytes = 0;
};

struct DraftRequest {
  const ExperimentView* Experiment = nullptr;
  docgen::Config Config{};
  std::map<std::string, std::string> Templates{};
  int Count = 0;
};

Result<RenderedDocument> RenderDocument(const Context& ctx, const DocumentRequest& request);
Result<std::vector<docgen::Draft>> DraftDocuments(const Context& ctx, const DraftRequest& request);

// The documents' data source over an experiment.
class ExperimentSource : public docgen::DataSource {
 public:
  ExperimentSource(const ExperimentView& experiment, std::string instance_id, std::string target_machine)
      : experiment_(experiment), instance_id_(std::move(instance_id)), target_(std::move(target_machine)) {}
  bool HasMachine(std::string_view entity) const override;
  Result<std::vector<docgen::Instance>> Instances(std::string_view entity, int limit) const override;

 private:
  const ExperimentView& experiment_;
  std::string instance_id_, target_;
};

// A spec described for the assistant: the summary text and the template references it offers.
struct SpecContext {
  std::string Summary{};
  std::vector<std::string> Variables{};
};
SpecContext DocumentSpecContext(const docgen::DocSpec* spec);

// --- Typst pictures and PDFs ------------------------------------------------------------------

// Staged asset path to picture bytes.
using CompiledAssets = std::map<std::string, std::string>;

// Fetches one absolute picture URL. Replaceable (SetImageFetcher) for tests.
using ImageFetcher = std::function<Result<std::string>(const Context& ctx, const std::string& url)>;
// Installs `fetcher` (empty: the default) and returns the one it replaces.
ImageFetcher SetImageFetcher(ImageFetcher fetcher);
// The default fetcher: FetchImage with the default policy.
Result<std::string> FetchTypstImage(const Context& ctx, const std::string& url);

// A PNG of one opaque grey pixel (204, 204, 204).
const std::string& PlaceholderPNG();

// The picture bytes a Typst document refers to, fetched, generated or the placeholder.
CompiledAssets FetchTypstAssets(const Context& ctx, const docgen::Document& document, const std::string& scenario_dir);

// Compiles a Typst document with its pictures in memory (the PDF preview). typst::ErrUnavailable
// comes back as it is.
Result<std::string> RenderTypstPDF(const Context& ctx, const docgen::Document& document,
                                   const std::string& scenario_dir);

// --- Signed dataset links ---------------------------------------------------------------------

inline constexpr Sentinel ErrGCSDisabled{"gcs: bucket not configured"};
inline constexpr Sentinel ErrNoSigner{"no service account to sign download URLs with"};

// The data layer's URL signing.
class URLSigner {
 public:
  virtual ~URLSigner() = default;
  virtual Result<std::string> SignedDownloadURL(const Context& ctx, const std::string& bucket, const std::string& key,
                                                std::chrono::seconds lifetime) = 0;
};

struct DatasetLocation {
  std::string Bucket{};
  std::string ObjectPrefix{};
};
struct DatasetLink {
  std::string Name{};
  std::string URL{};
};

Result<std::vector<DatasetLink>> SignedDatasetURLs(const Context& ctx, URLSigner& signer,
                                                   const DatasetLocation& location,
                                                   const std::vector<std::string>& names,
                                                   std::chrono::seconds lifetime);

}  // namespace ot::artifacts
