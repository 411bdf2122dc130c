// Guest links: members share one published scenario of their lab by a key; anybody holding
// the key reads that scenario.
#include <string>
#include <vector>

#include "base/text/trim.h"
#include "data/models/errors.h"
#include "endpoints/api/apicore/respond.h"
#include "endpoints/api/scenario/handlers.h"
#include "endpoints/api/scenario/route_body.h"
#include "endpoints/api/scenario/settings_responses.h"
#include "manage/laboratory/lab/lab.h"

namespace ot::scenario {

namespace {

// The id is taken as text and parsed in the handler, so that a missing and a malformed one each
// get their own message.
struct CreateGuestLinkBody {
  std::string ScenarioID;
};

}  // namespace

}  // namespace ot::scenario

// A specialization must be declared in a namespace that encloses the template, so `ot::scenario`
// is closed above and opened again below. It has to precede handleCreateGuestLink, whose decoding
// uses it.
template <>
struct ot::jsonrecord::Record<ot::scenario::CreateGuestLinkBody> {
  using S = ot::scenario::CreateGuestLinkBody;
  static constexpr std::string_view kName = "scenario.createGuestLinkBody";
  static constexpr auto kFields = std::tuple{Field("scenario_id", &S::ScenarioID)};
};

namespace ot::scenario {

// The actor is handed on to the lab, so who may see the links is decided there; this route only
// turns the result into an answer.
void Handlers::handleListGuestLinks(http::ResponseWriter& w, const http::Request& r) const {
  std::optional<LabRequest> got = labObjects(w, r);
  if (!got) return;
  Result<std::vector<models::GuestLink>> links = got->Lab->GuestLinks(r.Ctx, got->Actor);
  if (!links.ok()) {
    apicore::WriteLabError(w, links.error());
    return;
  }
  std::vector<GuestLinkResponse> out;
  out.reserve(links->size());
  for (const models::GuestLink& link : *links) out.push_back(guestLinkResponseFor(link));
  apicore::WriteJSON(w, 200, out);
}

// The checks run from caller to body to id: an anonymous caller is refused before the body is
// read, whatever it holds.
void Handlers::handleCreateGuestLink(http::ResponseWriter& w, const http::Request& r) const {
  std::optional<LabRequest> got = labObjects(w, r);
  if (!got) return;
  if (got->Actor.Principal().Anonymous()) {
    apicore::WriteLabError(w, Error::From(auth::ErrAuthenticationRequired));
    return;
  }
  CreateGuestLinkBody body;
  if (!decodeRouteBody(w, r, "invalid guest link body: ", body)) return;
  // A view into the body's string, so `body` must stay unchanged while it is used. An id of blanks
  // only trims to nothing and counts as missing.
  const std::string_view trimmed = text::TrimSpace(body.ScenarioID);
  if (trimmed.empty()) {
    apicore::WriteError(w, 422, "scenario_id is required");
    return;
  }
  Result<models::ScenarioID> id = models::ParseScenarioID(trimmed);
  if (!id.ok()) {
    apicore::WriteError(w, 422, "scenario_id must be a UUID");
    return;
  }
  Result<models::GuestLink> link = got->Lab->CreateGuestLink(r.Ctx, got->Actor, *id);
  if (!link.ok()) {
    // The lab was already found by labObjects, so a not-found error here is taken to mean the
    // scenario. The answer quotes the id as it was sent, untrimmed.
    if (Is(link.error(), models::ErrNotFound)) {
      apicore::WriteError(w, 404, "unknown published scenario: " + body.ScenarioID);
    } else {
      apicore::WriteLabError(w, link.error());
    }
    return;
  }
  apicore::WriteJSON(w, 201, guestLinkResponseFor(*link));
}

void Handlers::handleDeleteGuestLink(http::ResponseWriter& w, const http::Request& r) const {
  std::optional<LabRequest> got = labObjects(w, r);
  if (!got) return;
  if (Status deleted = got->Lab->DeleteGuestLink(r.Ctx, got->Actor, r.PathValue("key")); !deleted.ok()) {
    apicore::WriteLabError(w, deleted.error());
    return;
  }
  w.WriteHeader(204);
}

// Does not use labObjects, because the right to read comes from the key in the path and not from
// access to the lab.
void Handlers::handleGuestScenario(http::ResponseWriter& w, const http::Request& r) const {
  Result<models::LabID> id = models::ParseLabID(r.PathValue("lab"));
  if (!id.ok()) {
    apicore::WriteError(w, 404, "unknown guest link");
    return;
  }
  // A malformed lab id, an unknown key and a scenario that is gone give the same 404, so the
  // answer does not tell which part was wrong.
  auto refuse = [&](const Error& err) {
    if (Is(err, models::ErrNotFound)) {
      apicore::WriteError(w, 404, "unknown guest link");
    } else {
      apicore::WriteError(w, 500, err.message());
    }
  };
  Result<models::Actor> actor = actorFor(r, access::GuestGrant{.LabID = *id, .Key = r.PathValue("key")});
  if (!actor.ok()) return refuse(actor.error());
  Result<registry::LabObjects> live = lab().NewLabObjects(r.Ctx, *actor);
  if (!live.ok()) return refuse(live.error());
  // The grant may resolve without a scenario; this check has to stand before the dereference
  // below.
  if (!live->Scenario) return refuse(Error::From(models::ErrNotFound));
  apicore::WriteJSON(w, 200, rowScenarioResponseFor(*live->Scenario));
}

}  // namespace ot::scenario
