/*
 * Answers HTTP requests about an experiment's dataset: listing, download, export, projection,
 * semantic model and summary. RegisterRoutes binds the member functions to the mux. The handlers
 * for one scenario resolve the caller and the live objects through helpers that have already
 * written the error when they return nothing, so the handler just returns. Results then leave as
 * JSON records described by the field tables, or as a file sent through Attachment, whose
 * `started` flag decides whether an error can still be written.
 */
#include "endpoints/api/dataset/handlers.h"

#include <chrono>

#include "base/printfmt/printfmt.h"
#include "base/timetext/time.h"
#include "base/http/ranges.h"
#include "base/jsonrecord/record.h"
#include "core/experiment/errors.h"
#include "core/ostrel/ostrel.h"
#include "endpoints/api/apicore/body.h"
#include "endpoints/api/apicore/disposition.h"
#include "endpoints/api/apicore/respond.h"
#include "endpoints/api/apicore/targets.h"
#include "endpoints/api/dataset/analytics.h"
#include "endpoints/api/dataset/downloads.h"
#include "features/animation/experiment_projection.h"

namespace ot::datasetapi {

struct DatasetResponse {
  std::string ExperimentID{};
  std::string ScenarioID{};
  std::string Status{};
  std::map<std::string, int64_t> EntityCounts{};
};
struct ExportRequest {
  std::string Format{};
};
struct ExportLink {
  std::string Name{};
  std::string URL{};
};
struct ExportResponse {
  std::string Format{};
  std::vector<std::string> Paths{};
  std::vector<ExportLink> Links{};
};
// An empty OverlayError is left out of the JSON, so a refresh without overlay trouble answers an
// empty object.
struct OSIRefreshResponse {
  std::string OverlayError{};
};

}  // namespace ot::datasetapi

namespace ot::jsonrecord {

using namespace ot::datasetapi;

// These specialisations tie JSON keys to members. They must be seen before the first use that
// encodes or decodes the type, which is why they stand between the structs and the handlers. With
// kOmitEmpty, a summary without entities has no entity_counts key.
template <>
struct Record<DatasetResponse> {
  static constexpr std::string_view kName = "dataset.DatasetResponse";
  static constexpr auto kFields = std::tuple{
      Field("experiment_id", &DatasetResponse::ExperimentID), Field("scenario_id", &DatasetResponse::ScenarioID),
      Field("status", &DatasetResponse::Status), Field("entity_counts", &DatasetResponse::EntityCounts, kOmitEmpty)};
};
template <>
struct Record<ExportRequest> {
  static constexpr std::string_view kName = "dataset.exportRequest";
  static constexpr auto kFields = std::tuple{Field("format", &ExportRequest::Format)};
};
template <>
struct Record<ExportLink> {
  static constexpr std::string_view kName = "dataset.ExportLink";
  static constexpr auto kFields = std::tuple{Field("name", &ExportLink::Name), Field("url", &ExportLink::URL)};
};
// `paths` keeps its key even when the list is empty, while `links` disappears, so clients have to
// treat `links` as optional.
template <>
struct Record<ExportResponse> {
  static constexpr std::string_view kName = "dataset.ExportResponse";
  static constexpr auto kFields =
      std::tuple{Field("format", &ExportResponse::Format), Field("paths", &ExportResponse::Paths),
                 Field("links", &ExportResponse::Links, kOmitEmpty)};
};
template <>
struct Record<OSIRefreshResponse> {
  static constexpr std::string_view kName = "dataset.OSIRefreshResponse";
  static constexpr auto kFields = std::tuple{Field("overlay_error", &OSIRefreshResponse::OverlayError, kOmitEmpty)};
};

}  // namespace ot::jsonrecord

namespace ot::datasetapi {
namespace {

// 64 << 10 is 65536 bytes; a body of exactly that size is accepted.
constexpr int64_t kProjectionBodyLimit = 64 << 10;
constexpr std::chrono::seconds kLinkLifetime{15 * 60};

// Splits a file time into whole seconds and a remainder. Rounding down keeps the remainder from
// going negative before 1970: -1.25 s becomes -2 s and 750000000 ns, where truncation would give
// -1 s and -250000000 ns.
timetext::TimePoint UTC(std::filesystem::file_time_type t) {
  const auto sys = std::chrono::file_clock::to_sys(t);
  const auto secs = std::chrono::floor<std::chrono::seconds>(sys);
  return timetext::TimePoint{.Seconds = secs, .Nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(sys - secs)};
}

// The actor and the live objects of the request for the target; nothing after answering.
template <class TargetFn>
std::optional<std::pair<models::Actor, registry::LabObjects>> ActorAndObjects(const apicore::Core& core,
                                                                              http::ResponseWriter& w,
                                                                              const http::Request& r, TargetFn target) {
  std::optional<models::Actor> actor = apicore::RequestActor(core, w, r, target);
  if (!actor) return std::nullopt;
  Result<registry::LabObjects> objects = core.Lab()->NewLabObjects(r.Ctx, *actor);
  if (!objects.ok()) {
    apicore::WriteInteractiveError(w, std::optional<Error>(objects.error()));
    return std::nullopt;
  }
  return std::pair{*actor, *objects};
}

ReadFunc BrowseAs(const registry::LabObjects& objects, const models::Actor& actor) {
  // The experiment and the actor are captured by value, so the function does not depend on the
  // caller's locals.
  return [experiment = objects.Experiment, actor](const auto& use) { return experiment->Browse(actor, use); };
}

// Serves a staged file as an attachment with ranges and conditional requests. `started` turns
// true once the answer began: a failure after that cannot be answered with an error body, which
// would land inside the file's bytes (the short answer breaks the connection instead).
Sender Attachment(http::ResponseWriter& w, const http::Request& r, std::string content_type, bool& started) {
  // The sender keeps references to the response, the request and the flag, so it must be used
  // before the handler that made it returns. The content type is moved in and owned.
  return [&w, &r, &started, content_type = std::move(content_type)](const StagedFile& file) -> Status {
    // Set before any header is touched, so a failure inside ServeFile counts as started too.
    // Errors that arise before the sender is called leave it false and can still get an error
    // body.
    started = true;
    w.Headers().Set("Content-Type", content_type);
    w.Headers().Set("Content-Disposition", apicore::ContentDisposition(file.Name));
    return http::ServeFile(w, r, file.Fd, file.Modified);
  };
}

}  // namespace

// The row shows the last part of the path only: "/data/x/herd.duckdb" becomes "herd.duckdb", and
// the server's folders stay out of the answer.
DatasetRow DatasetRowFor(const DatasetEntry& entry) {
  const labscenario::Scenario& s = entry.Scenario;
  return DatasetRow{.ScenarioID = s.ID().String(),
                    .ScenarioName = s.Record().Name,
                    .LabSlug = s.LabRecord().Slug.String(),
                    .WorkbenchSlug = s.WorkbenchRecord().Slug.String(),
                    .ScenarioSlug = s.Slug().String(),
                    .ExperimentID = entry.ExperimentID.String(),
                    .Filename = std::filesystem::path(entry.Path).filename().string(),
                    .Modified = timetext::FormatRFC3339Nano(UTC(entry.Modified))};
}

void WriteExportDBError(http::ResponseWriter& w, const Error& err) {
  // A run that is kept in memory is a conflict with the experiment's state, hence 409; anything
  // else counts as a server failure.
  apicore::WriteError(w, Is(err, experiment::ErrReadOnlyRun) ? 409 : 500, err.message());
}

// The bound functions hold `this`, so the Handlers object has to outlive the mux. Registration
// stops at the first error and leaves the routes added before it in place.
Status Handlers::RegisterRoutes(http::Mux& mux) const {
  auto bind = [this](void (Handlers::*handler)(http::ResponseWriter&, const http::Request&) const) {
    return [this, handler](http::ResponseWriter& w, const http::Request& r) { (this->*handler)(w, r); };
  };
  // Applied to the routes with lab, workbench and scenario segments; the plain listing has none
  // and is bound directly.
  auto guarded = [&](auto handler) { return apicore::GuardSlugs(bind(handler)); };
  const std::string e = "/scenarios/{lab}/{workbench}/{scenario}/experiment";
  // An empty procedure means that the route does not exist, which is why ListDatasets can call it
  // without a check. Export relies on the same condition below.
  if (procedures_.ListDatasets) OT_RETURN_IF_ERROR(mux.Handle("GET /datasets", bind(&Handlers::ListDatasets)));
  OT_RETURN_IF_ERROR(mux.Handle("GET /datasets/{lab}/{workbench}/{scenario}", guarded(&Handlers::DownloadDatabase)));
  OT_RETURN_IF_ERROR(mux.Handle("POST " + e + "/projection", guarded(&Handlers::Projection)));
  if (procedures_.DownloadDataset) OT_RETURN_IF_ERROR(mux.Handle("POST " + e + "/export", guarded(&Handlers::Export)));
  OT_RETURN_IF_ERROR(mux.Handle("GET " + e + "/db", guarded(&Handlers::ExportDB)));
  OT_RETURN_IF_ERROR(mux.Handle("GET " + e + "/osi", guarded(&Handlers::ExperimentOSI)));
  OT_RETURN_IF_ERROR(mux.Handle("POST " + e + "/osi/refresh", guarded(&Handlers::RefreshOSIModel)));
  OT_RETURN_IF_ERROR(mux.Handle("GET " + e + "/dataset", guarded(&Handlers::Dataset)));
  return {};
}

void Handlers::ListDatasets(http::ResponseWriter& w, const http::Request& r) const {
  // Every failure is a 500 here, authentication included.
  const models::Caller caller = core_.Caller(r);
  Result<models::Actor> actor = core_.Lab()->CreateActor(r.Ctx, caller, access::CallerOnly{});
  if (!actor.ok()) return apicore::WriteError(w, 500, actor.error().message());
  Result<std::vector<DatasetEntry>> entries = procedures_.ListDatasets(r.Ctx, *actor);
  if (!entries.ok()) return apicore::WriteError(w, 500, entries.error().message());
  std::vector<DatasetRow> rows;
  for (const DatasetEntry& entry : *entries) rows.push_back(DatasetRowFor(entry));
  apicore::WriteJSON(w, 200, rows);
}

void Handlers::DownloadDatabase(http::ResponseWriter& w, const http::Request& r) const {
  std::optional<registry::LabObjects> objects = apicore::RequestObjects(core_, w, r, apicore::ScenarioTarget);
  if (!objects) return;
  bool started = false;
  Status done = Database(r.Ctx, *objects->Scenario, Attachment(w, r, "application/octet-stream", started));
  // A failure after the start is dropped here on purpose: status and headers may already be on
  // their way, so nothing more may be written.
  if (done.ok() || started) return;
  if (Is(done.error(), experiment::ErrReadOnlyRun)) return WriteExportDBError(w, done.error());
  apicore::WriteInteractiveError(w, done);
}

void Handlers::ExportDB(http::ResponseWriter& w, const http::Request& r) const {
  auto found = ActorAndObjects(core_, w, r, apicore::ExperimentTarget);
  if (!found) return;
  const auto& [actor, objects] = *found;
  bool started = false;
  Status done = DatabaseArchive(*objects.Scenario, objects.Experiment, BrowseAs(objects, actor),
                                Attachment(w, r, "application/zip", started));
  if (done.ok() || started) return;
  // Unlike the plain database download, a failure other than a read-only run is a 500 here,
  // whatever its kind.
  WriteExportDBError(w, done.error());
}

void Handlers::Projection(http::ResponseWriter& w, const http::Request& r) const {
  auto found = ActorAndObjects(core_, w, r, apicore::ExperimentTarget);
  if (!found) return;
  const auto& [actor, objects] = *found;
  const std::string& body = r.Body.str();
  // Checked before decoding, so an oversized body is not parsed at all.
  if (static_cast<int64_t>(body.size()) > kProjectionBodyLimit) {
    return apicore::WriteError(
        w, 400, printfmt::Sprintf("projection body too large: the body exceeds %d bytes", kProjectionBodyLimit));
  }
  Result<animation::Projection> projection = animation::DecodeProjection(body);
  if (!projection.ok()) return apicore::WriteError(w, 400, projection.error().message());
  // Holds an error until the function passed to Browse replaces it, so `*result` below cannot be
  // reached without a real answer.
  Result<animation::Result> result = Fail("projection: no answer");
  Status read = objects.Experiment->Browse(actor, [&](const labexperiment::LabExperiment::Facade& run) -> Status {
    result = animation::ProjectExperiment(*run, *projection);
    return {};
  });
  // Browse and the projection can fail separately. An error from Browse wins; otherwise the
  // projection's error takes its place, and one mapping serves both.
  if (read.ok() && !result.ok()) read = result.error();
  if (!read.ok()) {
    // A bad spec is the caller's mistake and gets a 400, not-found goes through the shared error
    // mapping, and everything else is a 500.
    if (Is(read.error(), animation::ErrInvalidProjectionSpec))
      return apicore::WriteError(w, 400, read.error().message());
    if (Is(read.error(), models::ErrNotFound)) {
      apicore::WriteInteractiveError(w, read);
      return;
    }
    return apicore::WriteError(w, 500, read.error().message());
  }
  apicore::WriteEncoded(w, 200, animation::EncodeResult(*result));
}

void Handlers::Export(http::ResponseWriter& w, const http::Request& r) const {
  ExportRequest request;
  // A true result means that the body was unreadable and the error has been written already. With
  // no body the request keeps its empty format.
  if (apicore::ReadJSONBody(w, r, request)) return;
  std::string format;
  // An empty format is passed on as it is, which leaves the default to the procedure. Otherwise
  // the parsed name is used, not the request's text, so " Parquet " goes on as "parquet". This
  // comes before the actor is resolved, so an unknown format is a 400 whoever asks.
  if (!request.Format.empty()) {
    Result<dataset::ExportFormat> parsed = ostrel::ParseExportFormat(request.Format);
    if (!parsed.ok()) {
      return apicore::WriteError(w, 400,
                                 printfmt::Sprintf("unknown format %q: want csv, parquet or jsonl", request.Format));
    }
    format = *parsed;
  }
  std::optional<models::Actor> actor = apicore::RequestActor(core_, w, r, apicore::ExperimentTarget);
  if (!actor) return;
  auto [exported, err] = procedures_.DownloadDataset(r.Ctx, *actor, format, kLinkLifetime);
  // Lacking a signer is no failure of the export: the files are written, so the answer lists their
  // paths and simply has no links.
  if (err && !Is(*err, artifacts::ErrNoSigner)) {
    if (Is(*err, experiment::ErrReadOnlyRun)) return WriteExportDBError(w, *err);
    apicore::WriteInteractiveError(w, err);
    return;
  }
  ExportResponse response{.Format = exported.Format};
  for (const ExportedFile& file : exported.Files) {
    response.Paths.push_back((std::filesystem::path(exported.Dir) / file.Name).string());
  }
  for (const artifacts::DatasetLink& link : exported.Links) response.Links.push_back({link.Name, link.URL});
  apicore::WriteJSON(w, 200, response);
}

void Handlers::ExperimentOSI(http::ResponseWriter& w, const http::Request& r) const {
  auto found = ActorAndObjects(core_, w, r, apicore::ExperimentTarget);
  if (!found) return;
  const auto& [actor, objects] = *found;
  Result<osi::Analytics> view = ExperimentAnalytics(BrowseAs(objects, actor), *objects.Scenario);
  if (!view.ok()) {
    apicore::WriteInteractiveError(w, std::optional<Error>(view.error()));
    return;
  }
  // The workflow runner's model keys come with a later part of the system: no suggestions yet.
  apicore::WriteEncoded(w, 200, osi::AnalyticsJSON(*view, /*suggest_enabled=*/false));
}

void Handlers::RefreshOSIModel(http::ResponseWriter& w, const http::Request& r) const {
  std::optional<registry::LabObjects> objects = apicore::RequestObjects(core_, w, r, apicore::ExperimentTarget);
  if (!objects) return;
  // Two kinds of trouble are kept apart. A failed result means that the refresh did not happen and
  // gets an error status; a text inside a good result describes a broken overlay and goes out with
  // a 200.
  Result<std::string> overlay_error = RefreshModel(r.Ctx, *objects->Scenario);
  if (!overlay_error.ok()) {
    apicore::WriteInteractiveError(w, std::optional<Error>(overlay_error.error()));
    return;
  }
  apicore::WriteJSON(w, 200, OSIRefreshResponse{*overlay_error});
}

void Handlers::Dataset(http::ResponseWriter& w, const http::Request& r) const {
  auto found = ActorAndObjects(core_, w, r, apicore::ExperimentTarget);
  if (!found) return;
  const auto& [actor, objects] = *found;
  // Counted on behalf of the actor, so an error here goes through the shared mapping. An empty map
  // is a valid result and just drops the key from the answer.
  Result<std::map<std::string, int64_t>> counts = objects.Experiment->EntityCountsByMachine(actor);
  if (!counts.ok()) {
    apicore::WriteInteractiveError(w, std::optional<Error>(counts.error()));
    return;
  }
  apicore::WriteJSON(w, 200,
                     DatasetResponse{.ExperimentID = objects.Experiment->Record().ID.String(),
                                     .ScenarioID = objects.Scenario->ID().String(),
                                     .Status = objects.Experiment->Status(),
                                     .EntityCounts = *counts});
}

}  // namespace ot::datasetapi
