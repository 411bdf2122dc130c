/*
 * Builds the route table once and serves requests through it. The constructor wraps the table in
 * the core's middleware, and Routes then registers the route groups; three of them exist only over
 * a real registry. A request first passes the CORS step, which may end it, then runs through the
 * chain behind a writer that remembers status and body, so that answers of 500 and above can be
 * logged. Small adapters turn the results of registry and procedures into the types that the
 * dataset and experiment groups expect.
 */
#include "endpoints/api/server.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "base/printfmt/printfmt.h"
#include "base/canonjson/json.h"
#include "base/text/trim.h"
#include "endpoints/api/admin/handlers.h"
#include "endpoints/api/documents/handlers.h"
#include "endpoints/api/apicore/respond.h"
#include "endpoints/api/chat/handlers.h"
#include "endpoints/api/codegen/handlers.h"
#include "endpoints/api/dataset/handlers.h"
#include "endpoints/api/logging_writer.h"
#include "endpoints/api/scenario/handlers.h"
#include "manage/laboratory/registry/registry.h"
#include "manage/procedure/procedure.h"

namespace ot::api {
namespace {

// The dash counts: "dev-alice" matches, while "develop" and a bare "test" do not.
bool DevNamespace(std::string_view ns) { return ns == "dev" || ns.starts_with("dev-") || ns.starts_with("test-"); }

// A registration the server makes itself cannot clash unless the code is wrong.
void MustHandle(Status status) {
  // Aborting ends the process while the server is being built, so it never starts serving with a
  // route absent.
  if (!status.ok()) {
    log::Default().Error("api: route table", {{"error", status.error()}});
    std::abort();
  }
}

}  // namespace

apicore::Origins CORSOrigins(const std::optional<std::string>& env_value, std::string_view ns) {
  // A view into env_value, which outlives it here. Unset and blank both become an empty view and
  // take the hosted branch below.
  std::string_view value = env_value ? text::TrimSpace(*env_value) : std::string_view{};
  std::vector<std::string> list;
  // Tested before splitting, so a value of just commas counts as set: ", ,," gives four blank
  // pieces, NewOrigins drops them, and no origin is allowed. It does not fall back to the hosted
  // list.
  if (!value.empty()) {
    while (true) {
      size_t comma = value.find(',');
      list.emplace_back(value.substr(0, comma));
      // Must come before remove_prefix: npos + 1 wraps to 0, nothing would be removed, and the
      // loop would not end. For the last piece, substr up to npos has already taken the rest.
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
    return apicore::NewOrigins(list);
  }
  for (std::string_view origin : kHostedOrigins) list.emplace_back(origin);
  if (DevNamespace(ns)) {
    for (std::string_view origin : kDevOrigins) list.emplace_back(origin);
  }
  return apicore::NewOrigins(list);
}

apicore::Origins CORSOriginsFromEnv(std::string_view ns) {
  const char* value = std::getenv("OT_CORS_ORIGINS");
  return CORSOrigins(value ? std::optional<std::string>(value) : std::nullopt, ns);
}

namespace {

// The registry's dataset listing and the download procedure, as the dataset group takes them;
// none over a fake registry (those two routes are then absent).
datasetapi::Procedures DatasetProcedures(const std::shared_ptr<registry::Registry>& reg) {
  // A null registry returns the struct with neither function set. Otherwise both lambdas hold
  // their own shared_ptr, which keeps the registry alive as long as the functions exist.
  datasetapi::Procedures procedures;
  if (reg == nullptr) return procedures;
  procedures.ListDatasets = [reg](const Context& ctx,
                                  const models::Actor& actor) -> Result<std::vector<datasetapi::DatasetEntry>> {
    OT_ASSIGN_OR_RETURN(std::vector<registry::Registry::ScenarioDataset> listed, reg->ListDatasets(ctx, actor));
    std::vector<datasetapi::DatasetEntry> entries;
    entries.reserve(listed.size());
    for (registry::Registry::ScenarioDataset& d : listed) {
      // `listed` belongs to this call, so its strings can be moved out instead of copied.
      entries.push_back({.Scenario = std::move(d.Scenario),
                         .ExperimentID = d.ExperimentID,
                         .Path = std::move(d.File.Path),
                         .Modified = d.File.Modified});
    }
    return entries;
  };
  procedures.DownloadDataset = [reg](const Context& ctx, const models::Actor& actor, const std::string& format,
                                     std::chrono::seconds ttl) {
    // A failure travels beside the export, not in its place: the pair hands over the dataset's
    // fields together with the optional error, and the dataset group decides what to answer.
    procedure::Downloaded done = procedure::DownloadDataset(ctx, reg, actor, {.Format = format, .TTL = ttl});
    datasetapi::Exported exported{.Format = std::move(done.Dataset.Format),
                                  .Dir = std::move(done.Dataset.Dir),
                                  .Files = {},
                                  .Links = std::move(done.Dataset.Links)};
    for (const procedure::DatasetFile& f : done.Dataset.Files)
      exported.Files.push_back({.Name = f.Name, .Size = f.Size});
    return std::pair<datasetapi::Exported, std::optional<Error>>{std::move(exported), std::move(done.Err)};
  };
  return procedures;
}

// The experiment group runs through the shared run procedure and reports opening stages from the
// registry; over a fake registry it keeps its own.
experimentapi::Options ExperimentOptions(const std::shared_ptr<registry::Registry>& reg) {
  experimentapi::Options options;
  if (reg == nullptr) return options;
  options.run = [reg](const Context& ctx, const experimentapi::RunInput& input, const models::Actor& actor,
                      const experimentapi::Documents& documents) -> Result<experimentapi::LabExperimentPtr> {
    procedure::RunInput in;
    // Whatever is not a RunStart is run as a refresh. A new alternative in RunInput would
    // therefore refresh without a compile error unless it gets its own branch.
    if (const auto* start = std::get_if<experimentapi::RunStart>(&input)) {
      in = procedure::Start{.Turns = start->Turns, .SeedCount = 0, .After = {.Documents = documents}};
    } else {
      in = procedure::Refresh{.After = {.Documents = documents}};
    }
    procedure::Ran ran = procedure::RunExperiment(ctx, reg, actor, in);
    // An error wins over the result: any experiment returned along with it is not passed on.
    if (ran.Err) return Fail(*ran.Err);
    return ran.Experiment;
  };
  options.open_progress = [reg](const models::ScenarioID& id) { return static_cast<int>(reg->OpenProgressOf(id)); };
  return options;
}

}  // namespace

// Members are initialised in the order the class declares them. cors_origins_ must stay ahead of
// core_, because it reads `ns` before core_ moves it away and core_ takes the finished origins. A
// null logger becomes the process logger for logger_, while core_ receives the pointer as given.
Server::Server(std::shared_ptr<apicore::Laboratory> lab, std::string version, std::string ns, log::Logger* logger,
               std::shared_ptr<const tooling::Commands> commands)
    : cors_origins_(CORSOriginsFromEnv(ns)),
      core_(std::move(lab), std::move(ns), cors_origins_, logger),
      version_(std::move(version)),
      logger_(logger != nullptr ? logger : &log::Default()),
      chat_(std::make_unique<chat::Handlers>(std::move(commands))) {
  // The chain looks in mux_ at each request, so routes added later through Handle are found too.
  // It captures `this`, so the server must stay at its address; copying is deleted.
  chain_ = core_.Middleware([this](http::ResponseWriter& w, const http::Request& r) { mux_.ServeHTTP(w, r); });
  Routes();
}

void Server::Routes() {
  MustHandle(mux_.Handle("GET /health", [](http::ResponseWriter& w, const http::Request&) {
    apicore::WriteJSON(w, 200, canonjson::Value::Object{{"status", "ok"}});
  }));
  MustHandle(mux_.Handle("GET /version", [this](http::ResponseWriter& w, const http::Request&) {
    apicore::WriteJSON(w, 200, canonjson::Value::Object{{"version", version_}});
  }));
  MustHandle(chat_->RegisterRoutes(mux_));
  // Registered ahead of the scenario and experiment groups: if one of them claims a retired
  // pattern again, its registration fails and MustHandle aborts.
  for (std::string_view pattern : kRemovedRoutes) MustHandle(mux_.Handle(pattern, http::NotFound));
  codegen_ = std::make_unique<codegen::Handlers>(core_);
  MustHandle(codegen_->RegisterRoutes(mux_));
  dataset_ = std::make_unique<datasetapi::Handlers>(core_, DatasetProcedures(core_.Lab()));
  MustHandle(dataset_->RegisterRoutes(mux_));
  experiments_ = std::make_unique<experimentapi::Handlers>(core_, ExperimentOptions(core_.Lab()));
  MustHandle(experiments_->RegisterRoutes(
      [this](std::string_view pattern, http::Handler handler) { return mux_.Handle(pattern, std::move(handler)); }));
  // Over a fake registry Lab() is null, these groups stay null, and their paths get the table's
  // 404.
  if (core_.Lab()) {
    scenario_ = std::make_unique<scenario::Handlers>(core_, logger_);
    MustHandle(scenario_->RegisterRoutes(mux_));
    documents_ = std::make_unique<documentsapi::Handlers>(core_);
    MustHandle(documents_->RegisterRoutes(mux_));
    // The deploy targets and cloud settings are read here, before any listener thread runs.
    admin_ = std::make_unique<admin::Handlers>(core_, logger_,
                                               server::OpsFromEnvironment(Context::Background(), version_, *logger_));
    MustHandle(admin_->RegisterRoutes(mux_));
  }
}

// The scenario group's preview runs are the registry's tasks: its Close waits for them.
Server::~Server() = default;

Status Server::Handle(std::string_view pattern, http::Handler handler) {
  return mux_.Handle(pattern, std::move(handler));
}

// False means that the request goes on to the route table, with or without CORS headers; true
// means that it has been answered.
bool Server::HandleCORS(http::ResponseWriter& w, const http::Request& r) const {
  std::string origin = r.Headers.Get("Origin");
  if (origin.empty() || !cors_origins_.Allows(origin)) return false;
  http::Header& h = w.Headers();
  // Echoes the caller's origin, since browsers reject "*" when credentials are allowed. The
  // headers go on before the handler runs, so error answers carry them as well.
  h.Set("Access-Control-Allow-Origin", origin);
  h.Set("Access-Control-Allow-Credentials", "true");
  // The answer differs by origin, so caches must keep the variants apart. Add leaves other Vary
  // values in place.
  h.Add("Vary", "Origin");
  if (r.Method != "OPTIONS") return false;
  h.Set("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
  h.Set("Access-Control-Allow-Headers", "Content-Type, Accept, Authorization, X-Guest-Lab, X-Guest-Key");
  // In seconds: 86,400 is 24 hours.
  h.Set("Access-Control-Max-Age", "86400");
  w.WriteHeader(204);
  return true;
}

namespace {

// A guest key is a bearer secret: a logged path shows "…" in its place. Guest keys stand last
// in "/guest/{lab}/{key}" and "/labs/{lab}/guest-links/{key}".
std::string LoggedPath(std::string path) {
  // Views into `path`, which must stay unchanged until the return. "/guest/L/K" splits into "",
  // "guest", "L", "K", and the leading slash gives the empty first piece.
  std::vector<std::string_view> segments;
  // The <= lets a path that ends in a slash yield a last empty segment.
  for (size_t at = 0; at <= path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    segments.push_back(std::string_view(path).substr(at, end - at));
    at = end + 1;
  }
  const size_t n = segments.size();
  // Counted from the end, so a prefix in front does not matter. For "/labs/L/guest-links/K" n is
  // 5, with "guest-links" at 3 and "labs" at 1; "/labs/L/guest-links" matches neither test and is
  // logged in full.
  const bool guest = n >= 3 && segments[n - 3] == "guest";
  const bool link = n >= 4 && segments[n - 2] == "guest-links" && segments[n - 4] == "labs";
  if (!guest && !link) return path;
  const size_t key_at = path.size() - segments.back().size();
  return path.substr(0, key_at) + "…";
}

}  // namespace

void Server::ServeHTTP(http::ResponseWriter& w, const http::Request& r) const {
  if (HandleCORS(w, r)) return;
  LoggingResponseWriter logged(w);
  chain_(logged, r);
  // Answers below 500, such as 404 or 405, leave no line here.
  if (logged.status() < 500) return;
  // The path is logged decoded; if it cannot be decoded, the escaped form is logged. Both pass
  // through LoggedPath.
  std::optional<std::string> path = http::UnescapePath(r.EscapedPath());
  logger_->Log(logged.status() == 503 ? log::Level::kWarn : log::Level::kError,
               printfmt::Sprintf("api %d", logged.status()),
               {{"method", r.Method},
                {"path", LoggedPath(path ? *path : std::string(r.EscapedPath()))},
                {"error", std::string(text::TrimSpace(logged.body()))}});
}

http::Handler Server::Handler() const {
  return [this](http::ResponseWriter& w, const http::Request& r) { ServeHTTP(w, r); };
}

std::unique_ptr<Server> NewServer(std::shared_ptr<apicore::Laboratory> lab, std::string version, log::Logger* logger) {
  // An unset namespace becomes "", which is not a development one. No commands are passed, so they
  // stay null.
  const char* ns = std::getenv("OT_STORE_NAMESPACE");
  return std::make_unique<Server>(std::move(lab), std::move(version), ns ? ns : "", logger);
}

}  // namespace ot::api
