// The routes with which an agent drafting a scenario from a warehouse turns a dataset reference
// into table schemas and fetches sample rows of named tables.
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "base/text/trim.h"
#include "endpoints/api/apicore/respond.h"
#include "endpoints/api/apicore/targets.h"
#include "endpoints/api/codegen/handlers.h"
#include "features/bq/bq.h"
#include "platform/auth/principal.h"

namespace ot::codegen {

struct ResolveDatasetRequest {
  std::string Ref{};
};
struct ResolveRowsRequest {
  std::string Project{};
  std::string Dataset{};
  std::vector<std::string> Tables{};
};
struct ResolvedTables {
  std::vector<bq::Table> Tables{};
};

}  // namespace ot::codegen

namespace ot::jsonrecord {

template <>
struct Record<codegen::ResolveDatasetRequest> {
  using R = codegen::ResolveDatasetRequest;
  static constexpr std::string_view kName = "codegen.ResolveDatasetRequest";
  static constexpr auto kFields = std::tuple{Field("ref", &R::Ref)};
};
template <>
struct Record<codegen::ResolveRowsRequest> {
  using R = codegen::ResolveRowsRequest;
  static constexpr std::string_view kName = "codegen.ResolveRowsRequest";
  static constexpr auto kFields =
      std::tuple{Field("project", &R::Project), Field("dataset", &R::Dataset), Field("tables", &R::Tables)};
};
template <>
struct Record<codegen::ResolvedTables> {
  using R = codegen::ResolvedTables;
  static constexpr std::string_view kName = "codegen.ResolvedTables";
  static constexpr auto kFields = std::tuple{Field("tables", &R::Tables)};
};

}  // namespace ot::jsonrecord

namespace ot::codegen {
namespace {

constexpr size_t kDatasetBodyLimit = 4096;
constexpr size_t kRowsBodyLimit = 8192;
// The whole of one rows request, however many tables it names.
constexpr std::chrono::seconds kRowsDeadline{60};

// The warehouse is read with the server's own cloud credentials, so only a signed-in caller
// may make it read: an anonymous or visitor caller would read any project in the server's
// name. Answers 401 or 500 and gives false when the caller may not go on; runs before the
// body is decoded.
bool SignedInCaller(const apicore::Core& core, http::ResponseWriter& w, const http::Request& r) {
  Result<access::CallerOnly> target = apicore::CallerTarget(r);
  if (!target.ok()) {
    apicore::WriteError(w, 500, target.error().message());
    return false;
  }
  Result<models::Actor> actor =
      core.laboratory().CreateActor(r.Ctx, core.Caller(r), access::Target(*target));
  if (!actor.ok()) {
    apicore::WriteError(w, 500, actor.error().message());
    return false;
  }
  if (Status tier = auth::RequireTier(actor->Principal(), auth::TierFree); !tier.ok()) {
    if (!apicore::WriteAuthError(w, tier.error())) apicore::WriteError(w, 500, tier.error().message());
    return false;
  }
  return true;
}

// Decodes a body of at most `limit` bytes; a longer one fails even when a whole JSON value
// ends inside the limit. Answers 400 and gives false on failure.
template <class T>
bool DecodeBody(http::ResponseWriter& w, const http::Request& r, size_t limit, T& out) {
  if (r.Body.size() > limit) {
    apicore::WriteError(w, 400, "invalid request: body longer than " + std::to_string(limit) + " bytes");
    return false;
  }
  if (Status s = jsonrecord::Unmarshal(r.Body.str(), out); !s.ok()) {
    apicore::WriteError(w, 400, "invalid request: " + s.error().message());
    return false;
  }
  return true;
}

}  // namespace

void Handlers::ResolveDataset(http::ResponseWriter& w, const http::Request& r) const {
  if (!SignedInCaller(core_, w, r)) return;
  ResolveDatasetRequest req;
  if (!DecodeBody(w, r, kDatasetBodyLimit, req)) return;
  if (text::TrimSpace(req.Ref).empty()) return apicore::WriteError(w, 400, "ref is required");
  Result<bq::Reference> ref = bq::Parse(req.Ref);
  if (!ref.ok()) return apicore::WriteError(w, 400, ref.error().message());
  Result<bq::Dataset> schema = bq::FetchSchema(r.Ctx, ref->Project, ref->Dataset);
  if (!schema.ok()) return apicore::WriteError(w, 502, "bigquery: " + schema.error().message());
  apicore::WriteJSON(w, 200, *schema);
}

void Handlers::ResolveDatasetRows(http::ResponseWriter& w, const http::Request& r) const {
  if (!SignedInCaller(core_, w, r)) return;
  ResolveRowsRequest req;
  if (!DecodeBody(w, r, kRowsBodyLimit, req)) return;
  if (req.Project.empty() || req.Dataset.empty() || req.Tables.empty()) {
    return apicore::WriteError(w, 400, "project, dataset, and tables are required");
  }
  // Each name goes into a call that carries the server's credentials: it must stay one id.
  bool valid = bq::ValidID(req.Project) && bq::ValidID(req.Dataset);
  std::vector<std::string> unique;
  std::map<std::string, size_t> slot;
  for (const std::string& table : req.Tables) {
    valid = valid && bq::ValidID(table);
    if (slot.emplace(table, unique.size()).second) unique.push_back(table);
  }
  if (!valid) return apicore::WriteError(w, 400, "invalid project, dataset or table name");
  auto [ctx, cancel] = Context::WithTimeout(r.Ctx, kRowsDeadline);
  Result<std::vector<bq::Table>> fetched = bq::FetchTableRows(ctx, req.Project, req.Dataset, unique);
  if (!fetched.ok()) return apicore::WriteError(w, 502, "bigquery: " + fetched.error().message());
  if (Status late = ctx.Err(); !late.ok()) return apicore::WriteError(w, 502, "bigquery: " + late.error().message());
  ResolvedTables out;
  for (const std::string& table : req.Tables) out.Tables.push_back((*fetched)[slot.at(table)]);
  apicore::WriteJSON(w, 200, out);
}

}  // namespace ot::codegen
