// Lab administration: list, read and delete labs and remove a lab's mirror state folder.
#include <string>
#include <vector>

#include "base/canonjson/json.h"
#include "data/models/errors.h"
#include "endpoints/api/admin/handlers.h"
#include "endpoints/api/apicore/respond.h"

namespace ot::admin {

// Turns the lab id in the path into an actor bound to that lab. The service calls below take no
// lab id of their own, so this actor is what carries the choice of lab.
Result<models::Actor> Handlers::labActor(const http::Request& r) const {
  // A text that is no lab id names no lab.
  Result<models::LabID> id = models::ParseLabID(r.PathValue("labID"));
  // The zero id is refused even though it parses, so it never reaches CreateActor as a target.
  if (!id.ok() || id->IsZero()) return Fail(Error::From(models::ErrNotFound));
  return lab().CreateActor(r.Ctx, apicore::callerFromContext(r.Ctx).caller, access::LabTarget{.LabID = *id});
}

void Handlers::handleAdminListLabs(http::ResponseWriter& w, const http::Request& r) const {
  Result<models::Actor> actor = callerActor(r);
  if (!actor.ok()) return fail(w, actor.error(), "admin list labs");
  Result<std::vector<server::LabInfo>> labs = labs_.List(r.Ctx, *actor);
  if (!labs.ok()) return fail(w, labs.error(), "admin list labs");
  apicore::WriteJSON(w, 200, *labs);
}

void Handlers::handleAdminDiskDiag(http::ResponseWriter& w, const http::Request& r) const {
  Result<models::Actor> actor = callerActor(r);
  if (!actor.ok()) return fail(w, actor.error(), "admin disk diag");
  Result<server::DiskDiagnostics> diag = labs_.DiagnoseDisk(*actor);
  if (!diag.ok()) return fail(w, diag.error(), "admin disk diag");
  apicore::WriteJSON(w, 200, *diag);
}

void Handlers::handleAdminGetLab(http::ResponseWriter& w, const http::Request& r) const {
  // Checked before labActor, so a missing id is answered 400 and not as an unknown lab.
  if (r.PathValue("labID").empty()) return apicore::WriteError(w, 400, "lab id is required");
  Result<models::Actor> actor = labActor(r);
  // A failed actor becomes a failed info, so both failures share the branch below and Get runs
  // only with a good actor.
  Result<server::LabInfo> info = actor.ok() ? labs_.Get(r.Ctx, *actor) : Result<server::LabInfo>(Fail(actor.error()));
  if (!info.ok()) {
    // WriteAuthError tells whether it has answered. Each error it leaves alone becomes a 404 with
    // its own text.
    if (!apicore::WriteAuthError(w, info.error())) apicore::WriteError(w, 404, info.error().message());
    return;
  }
  apicore::WriteJSON(w, 200, *info);
}

void Handlers::handleAdminDeleteLab(http::ResponseWriter& w, const http::Request& r) const {
  const std::string id = r.PathValue("labID");
  if (id.empty()) return apicore::WriteError(w, 400, "lab id is required");
  Result<models::Actor> actor = labActor(r);
  // The raw path text goes along as labID, so it is available even when it did not parse.
  if (!actor.ok()) return fail(w, actor.error(), "admin delete lab", false, "labID", id);
  if (Status deleted = labs_.Delete(r.Ctx, *actor); !deleted.ok()) {
    return fail(w, deleted.error(), "admin delete lab", false, "labID", id);
  }
  apicore::WriteJSON(w, 200, canonjson::Value::Object{{"status", "ok"}});
}

void Handlers::handleAdminCleanBisyncCache(http::ResponseWriter& w, const http::Request& r) const {
  const std::string id = r.PathValue("labID");
  if (id.empty()) return apicore::WriteError(w, 400, "lab id is required");
  Result<models::Actor> actor = labActor(r);
  if (!actor.ok()) return fail(w, actor.error(), "admin clean bisync cache", false, "labID", id);
  if (Status cleaned = labs_.CleanBisyncCache(r.Ctx, *actor); !cleaned.ok()) {
    return fail(w, cleaned.error(), "admin clean bisync cache", false, "labID", id);
  }
  // Echoes the id as it stood in the path, not a text rebuilt from the parsed LabID.
  apicore::WriteJSON(w, 200, canonjson::Value::Object{{"lab", id}, {"status", "ok"}});
}

}  // namespace ot::admin
