// New slugs for a lab, a workbench or a scenario: the routes resolve what moves and check who
// asks; the lab service moves the rows and folders.
#include <memory>
#include <string>

#include "base/printfmt/printfmt.h"
#include "data/models/errors.h"
#include "endpoints/api/apicore/body.h"
#include "endpoints/api/apicore/respond.h"
#include "endpoints/api/apicore/targets.h"
#include "endpoints/api/scenario/handlers.h"
#include "manage/laboratory/lab/lab.h"
#include "manage/laboratory/labidentity/labidentity.h"

namespace ot::scenario {

namespace {

struct MoveContentRequest {
  std::string Slug;
};

// A live scenario as the lab service moves it.
class MovingScenario final : public lab::ScenarioObject {
 public:
  explicit MovingScenario(labscenario::Scenario scenario) : scenario_(std::move(scenario)) {}
  // Put together from the held scenario on each call rather than stored at construction.
  models::ResolvedScenario Resolved() const override {
    return {.Lab = scenario_.Lab,
            .Workbench = scenario_.Workbench,
            .Scenario = scenario_.Row,
            .Permissions = scenario_.Permissions()};
  }
  // Moves the copy this object owns, not the scenario the handler resolved.
  Status Move(const Context& ctx, const models::Slug& slug) override { return scenario_.Move(ctx, slug); }

 private:
  labscenario::Scenario scenario_;
};

}  // namespace

}  // namespace ot::scenario

template <>
struct ot::jsonrecord::Record<ot::scenario::MoveContentRequest> {
  using S = ot::scenario::MoveContentRequest;
  static constexpr std::string_view kName = "scenario.moveContentRequest";
  static constexpr auto kFields = std::tuple{Field("slug", &S::Slug)};
};

namespace ot::scenario {

namespace {

// The handler sends this as constructed, so the default text is the whole answer to a successful
// move.
struct MovedResponse {
  std::string Status = "moved";
};

}  // namespace

}  // namespace ot::scenario

template <>
struct ot::jsonrecord::Record<ot::scenario::MovedResponse> {
  using S = ot::scenario::MovedResponse;
  static constexpr std::string_view kName = "scenario.moveResponse";
  static constexpr auto kFields = std::tuple{Field("status", &S::Status)};
};

namespace ot::scenario {

// The three move handlers send their outcomes through here, failures before the move included, so
// one mapping sets the status; only body-reading errors are answered elsewhere. Errors are matched
// with Is, so a wrapped not-found still gives 404. Whatever matches no branch, such as a slug that
// does not parse, ends as 400.
void writeMoveResult(http::ResponseWriter& w, const Status& moved) {
  if (moved.ok()) {
    apicore::WriteJSON(w, 200, MovedResponse{});
    return;
  }
  const Error& err = moved.error();
  if (Is(err, models::ErrNotFound)) {
    apicore::WriteError(w, 404, err.message());
  } else if (Is(err, models::ErrReadOnly) || Is(err, lab::ErrLabReadOnly)) {
    apicore::WriteError(w, 403, err.message());
  } else if (Is(err, models::ErrContentNotMutable) || Is(err, models::ErrAlreadyExists)) {
    apicore::WriteError(w, 409, err.message());
  } else {
    // A failed folder move names paths under the labs root: only their last elements go out.
    apicore::WriteError(w, 400, apicore::ClientMessage(err));
  }
}

void Handlers::handleMoveLab(http::ResponseWriter& w, const http::Request& r) const {
  Result<models::LabID> id = models::ParseLabID(r.PathValue("lab"));
  if (!id.ok()) return writeMoveResult(w, Error::From(models::ErrNotFound));
  Result<models::Actor> actor = actorFor(r, access::LabTarget{.LabID = *id});
  if (!actor.ok()) return writeMoveResult(w, actor.error());
  Result<registry::LabObjects> live = lab().NewLabObjects(r.Ctx, *actor);
  if (!live.ok()) return writeMoveResult(w, live.error());
  if (!live->Lab) return writeMoveResult(w, Error::From(models::ErrNotFound));
  // The settings themselves are not used: the read serves as the check that this actor may see
  // them. It comes before the body is read, so a caller who fails it gets that answer whatever was
  // sent.
  if (Result<lab::Settings> member = live->Lab->Settings(*actor); !member.ok()) {
    return writeMoveResult(w, member.error());
  }
  MoveContentRequest body;
  // True means the helper has answered and the handler must stop, the opposite sense to
  // decodeRouteBody in the settings routes.
  if (apicore::ReadJSONBody(w, r, body)) return;
  Result<models::Slug> slug = labidentity::ParseLabSlug(body.Slug);
  if (!slug.ok()) return writeMoveResult(w, slug.error());
  // Only a raw pointer is passed. The local live result keeps ownership and must outlive the call.
  writeMoveResult(w, lab().MoveContent(r.Ctx, lab::LabMoveContent{.Lab = live->Lab.get()}, *slug));
}

void Handlers::handleMoveWorkbench(http::ResponseWriter& w, const http::Request& r) const {
  Result<models::WorkbenchID> id = models::ParseWorkbenchID(r.PathValue("workbench"));
  if (!id.ok()) return writeMoveResult(w, Error::From(models::ErrNotFound));
  Result<models::Actor> actor = actorFor(r, access::WorkbenchByID{.WorkbenchID = *id, .Caller = {}});
  if (!actor.ok()) return writeMoveResult(w, actor.error());
  Result<registry::LabObjects> live = lab().NewLabObjects(r.Ctx, *actor);
  if (!live.ok()) return writeMoveResult(w, live.error());
  const std::optional<models::ResolvedWorkbench> resolved = actor->Objects().Workbench;
  // Both are needed: the live lab to list its workbenches, and the actor's resolved workbench for
  // its kind and permissions.
  if (!live->Lab || !resolved) return writeMoveResult(w, Error::From(models::ErrNotFound));
  // Only one's own workbench moves: the dev and published ones are named by their kind.
  if (!resolved->Permissions.Write || resolved->Workbench.Kind != models::WorkbenchPersonal) {
    return writeMoveResult(w, Error::From(models::ErrReadOnly));
  }
  MoveContentRequest body;
  if (apicore::ReadJSONBody(w, r, body)) return;
  Result<models::Slug> slug = labidentity::ParseWorkbenchSlug(body.Slug);
  if (!slug.ok()) return writeMoveResult(w, slug.error());
  // MoveContent takes a live workbench, while the actor holds only a resolved one, so the lab's
  // list is searched for the same id.
  Result<std::vector<lab::LiveWorkbench>> benches = live->Lab->Workbenches(r.Ctx);
  if (!benches.ok()) return writeMoveResult(w, benches.error());
  for (lab::LiveWorkbench& bench : *benches) {
    if (bench.Resolved.Workbench.ID != *id) continue;
    // The list is fetched without an actor, so its entry takes over the permissions resolved for
    // this caller before it is moved.
    bench.Resolved.Permissions = resolved->Permissions;
    // Moving the element out of the list is fine because the loop returns at once.
    return writeMoveResult(w, lab().MoveContent(r.Ctx, lab::WorkbenchContent{.Workbench = std::move(bench)}, *slug));
  }
  // Reached when the workbench was resolved for the actor but is not in the lab's list.
  writeMoveResult(w, Error::From(models::ErrNotFound));
}

void Handlers::handleMoveScenario(http::ResponseWriter& w, const http::Request& r) const {
  Result<access::FriendlyScenario> target = apicore::ScenarioTarget(r);
  if (!target.ok()) return writeMoveResult(w, target.error());
  // A scenario the caller cannot see is named as the path gave it.
  auto unseen = [&](const Error& err) {
    // Other errors pass through unchanged. A not-found one gains the path as a prefix, as in
    // "scenario a/b/c: ...", and %w keeps the original inside, so writeMoveResult still answers
    // 404.
    if (!Is(err, models::ErrNotFound)) return err;
    return printfmt::Errorf("scenario %s/%s/%s: %w", r.PathValue("lab"), r.PathValue("workbench"),
                            r.PathValue("scenario"), err);
  };
  Result<models::Actor> actor = actorFor(r, *target);
  if (!actor.ok()) return writeMoveResult(w, unseen(actor.error()));
  Result<registry::LabObjects> live = lab().NewLabObjects(r.Ctx, *actor);
  if (!live.ok()) return writeMoveResult(w, unseen(live.error()));
  if (!live->Scenario) return writeMoveResult(w, unseen(Error::From(models::ErrNotFound)));
  MoveContentRequest body;
  if (apicore::ReadJSONBody(w, r, body)) return;
  // Scenarios use the general slug parser, whereas labs and workbenches each have their own.
  Result<models::Slug> slug = models::ParseSlug(body.Slug);
  if (!slug.ok()) return writeMoveResult(w, slug.error());
  // The scenario is copied into a shared object, so the content holds its own share and does not
  // depend on live, unlike the raw pointer used for a lab.
  writeMoveResult(w, lab().MoveContent(
                         r.Ctx, lab::ScenarioContent{.Scenario = std::make_shared<MovingScenario>(*live->Scenario)},
                         *slug));
}

}  // namespace ot::scenario
