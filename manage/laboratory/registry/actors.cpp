// CreateActor and UpdateActor: the only way an Actor is made. While lab boots run, building an
// actor waits for the boot of the target's lab; a lab whose boot failed refuses its lab,
// workbench and scenario targets until a sync of it succeeds (LabResync is the way back).
#include "base/printfmt/printfmt.h"
#include "manage/laboratory/registry/registry.h"

namespace ot::registry {

// The result of every resolution step here. A default one has each level empty, which is how
// CallerOnly succeeds with no records.
struct Registry::Resolved {
  models::ActorObjects objects;
};

namespace {

// Parsed once, on first use, and dereferenced unchecked, so the literal has to remain a valid
// slug.
const models::Slug& DefaultExperimentSlug() {
  static const models::Slug slug = *models::ParseSlug("default");
  return slug;
}

// The formatted value is an empty monostate carrying the target's type name, so %T prints that
// name. An empty Target gives "laboratory: nil or unknown target <nil>".
Error UnknownTarget(const access::Target& target) {
  return printfmt::Errorf("laboratory: nil or unknown target %T",
                       printfmt::Arg::Named(std::monostate{}, std::string(access::TypeName(target))));
}

// The principal is taken from whichever caller kind is held. A caller holding none of the three
// kinds falls through to the error, so it is refused before any lab is waited for or any record
// read.
Result<auth::Principal> PrincipalOf(const models::Caller& caller) {
  if (const auto* token = std::get_if<models::ByToken>(&caller)) return token->Principal;
  if (const auto* guest = std::get_if<models::ByGuestLink>(&caller)) return guest->Principal;
  if (const auto* by_actor = std::get_if<models::ByActor>(&caller)) {
    // An actor that CreateActor did not make carries no checked principal.
    if (!by_actor->Actor.Built()) return Fail(Error::From(models::ErrActorNotBuilt));
    return by_actor->Actor.Principal();
  }
  return Fail(printfmt::Errorf("laboratory: nil or unknown caller %T", printfmt::Arg::Named(std::monostate{}, "<nil>")));
}

}  // namespace

// The order matters: the principal is needed by every later step, and the wait precedes resolution
// because resolution asks bootFailure about the lab. Provider keys come last because they are
// computed from the finished actor. Any failing step ends the call with its own error, and no
// partial actor is returned.
Result<models::Actor> Registry::CreateActor(const Context& ctx, const models::Caller& caller,
                                            const access::Target& target) {
  OT_ASSIGN_OR_RETURN(auth::Principal principal, PrincipalOf(caller));
  OT_RETURN_IF_ERROR(awaitTargetLab(ctx, principal, target));
  OT_ASSIGN_OR_RETURN(Resolved resolved, resolveTarget(ctx, caller, principal, target));
  models::Actor actor = models::NewActor(principal).WithObjects(resolved.objects);
  return withProviderKey(actor);
}

Result<models::Actor> Registry::OperatorActor(const Context& ctx, const access::Target& target) {
  models::Actor op;
  {
    // The lock covers just the copy. CreateActor below can wait for a lab boot and must not hold
    // open_mu_ meanwhile.
    std::lock_guard lock(open_mu_);
    op = operator_;
  }
  if (!op.Built()) return Fail(Error::From(models::ErrActorNotBuilt));
  return CreateActor(ctx, models::ByToken{op.Principal()}, target);
}

// Keys depend on the actor passed in, so call this after its objects are set, and again whenever
// they change, as UpdateActor does.
models::Actor Registry::withProviderKey(const models::Actor& actor) const {
  return actor.WithKeys(lab_service_->ProviderKeysFor(actor));
}

// Picks the lookup by target kind. Several targets carry a Caller field of their own; it is not
// used for access. The workbench branches rebuild the target with the checked principal, and
// scenarioRow does the same for scenarios. A new target kind with such a field must do likewise,
// or a request could be resolved in someone else's name.
Result<Registry::Resolved> Registry::resolveTarget(const Context& ctx, const models::Caller& caller,
                                                   const auth::Principal& principal, const access::Target& target) {
  if (std::holds_alternative<access::CallerOnly>(target)) return Resolved{};
  // LabTarget and LabResync share one path and differ just in the boot check below. The pointer
  // refers into target, which outlives it.
  const models::LabID* lab_id = nullptr;
  if (const auto* t = std::get_if<access::LabTarget>(&target)) lab_id = &t->LabID;
  if (const auto* t = std::get_if<access::LabResync>(&target)) lab_id = &t->LabID;
  if (lab_id) {
    OT_ASSIGN_OR_RETURN(lab::Lab live, lab_service_->LabByID(ctx, *lab_id));
    models::Lab record = live.Record();
    // A lab the caller may not read is reported exactly like a missing one.
    if (!lab::RequireReader(record, models::NewActor(principal)).ok()) return Fail(Error::From(models::ErrNotFound));
    // Checked after the reader test, so a stranger gets not found and learns nothing of a failed
    // boot. LabResync skips it, since a lab with a failed boot must still be reachable for the
    // sync that repairs it.
    if (std::holds_alternative<access::LabTarget>(target)) {
      if (std::optional<Error> failed = bootFailure(record.ID)) return Fail(*failed);
    }
    Resolved out;
    out.objects.Lab = std::move(record);
    return out;
  }
  if (std::holds_alternative<access::HomeWorkbench>(target)) {
    return workbenchObjects(ctx, access::HomeWorkbench{.Caller = principal});
  }
  if (const auto* t = std::get_if<access::WorkbenchByID>(&target)) {
    return workbenchObjects(ctx, access::WorkbenchByID{.WorkbenchID = t->WorkbenchID, .Caller = principal});
  }
  if (const auto* t = std::get_if<access::WorkbenchByHierarchy>(&target)) {
    return workbenchObjects(
        ctx, access::WorkbenchByHierarchy{.LabID = t->LabID, .WorkbenchID = t->WorkbenchID, .Caller = principal});
  }
  if (std::holds_alternative<access::ScenarioByID>(target) ||
      std::holds_alternative<access::FriendlyScenario>(target) || std::holds_alternative<access::GuestGrant>(target)) {
    return scenarioObjects(ctx, caller, principal, target);
  }
  if (const auto* t = std::get_if<access::StoredScope>(&target)) return storedObjects(ctx, caller, principal, t->Scope);
  if (const auto* t = std::get_if<access::ExperimentTarget>(&target)) {
    return experimentObjects(ctx, caller, principal, access::ScenarioByID{.ScenarioID = t->ScenarioID},
                             t->ExperimentID);
  }
  if (const auto* t = std::get_if<access::ExperimentRecordTarget>(&target)) {
    return experimentObjects(ctx, caller, principal, access::ScenarioByID{.ScenarioID = t->ScenarioID},
                             t->ExperimentID);
  }
  if (const auto* t = std::get_if<access::FriendlyExperiment>(&target)) {
    // No id is given, so experimentObjects looks up the scenario's experiment with the slug
    // "default".
    return experimentObjects(ctx, caller, principal, t->Scenario, std::nullopt);
  }
  if (const auto* t = std::get_if<access::FriendlyExperimentRecord>(&target)) {
    return experimentObjects(ctx, caller, principal, t->Scenario, std::nullopt);
  }
  return Fail(UnknownTarget(target));
}

// Resolution comes first because the lab id for the boot check is known only from the resolved
// row, for example when the target is a home workbench.
Result<Registry::Resolved> Registry::workbenchObjects(const Context& ctx,
                                                      const access::WorkbenchResolution& resolution) const {
  OT_ASSIGN_OR_RETURN(models::ResolvedWorkbench workbench, access_->ResolveWorkbench(ctx, resolution));
  if (std::optional<Error> failed = bootFailure(workbench.Lab.ID)) return Fail(*failed);
  Resolved out;
  // Copied before the next line moves workbench away.
  out.objects.Lab = workbench.Lab;
  out.objects.Workbench = std::move(workbench);
  return out;
}

// Finds the scenario row with its permissions in one of three ways: by the grant in the target, by
// the caller's guest link, or by the principal's own access. It leaves the boot check to its
// callers.
Result<models::ResolvedScenario> Registry::scenarioRow(const Context& ctx, const models::Caller& caller,
                                                       const auth::Principal& principal,
                                                       const access::Target& target) const {
  if (const auto* grant = std::get_if<access::GuestGrant>(&target)) {
    // The link decides here, whatever kind of caller asks, so a signed-in principal using a grant
    // gets what the link gives.
    return access_->ResolveGuest(ctx, grant->LabID, grant->Key);
  }
  const auto* friendly = std::get_if<access::FriendlyScenario>(&target);
  const auto* by_id = std::get_if<access::ScenarioByID>(&target);
  if (!friendly && !by_id) {
    return Fail(printfmt::Errorf("laboratory: %T is not a scenario target",
                              printfmt::Arg::Named(std::monostate{}, std::string(access::TypeName(target)))));
  }
  if (const auto* guest = std::get_if<models::ByGuestLink>(&caller)) {
    // A guest sees only the one scenario its link grants, named exactly as granted.
    OT_ASSIGN_OR_RETURN(models::ResolvedScenario granted, access_->ResolveGuest(ctx, guest->LabID, guest->Key));
    // All three slugs must match, or the id. With a link to acme/published/shown, asking for
    // acme/published/shown2 differs in the last slug and is not found.
    bool same = friendly ? friendly->LabSlug == granted.Lab.Slug && friendly->WorkbenchSlug == granted.Workbench.Slug &&
                               friendly->ScenarioSlug == granted.Scenario.Slug
                         : by_id->ScenarioID == granted.Scenario.ID;
    if (!same) return Fail(Error::From(models::ErrNotFound));
    return granted;
  }
  if (friendly) {
    access::FriendlyScenario asked = *friendly;
    // Overwrites whatever Caller the target came with.
    asked.Caller = principal;
    return access_->ResolveScenario(ctx, asked);
  }
  return access_->ResolveScenario(ctx, access::ScenarioByID{.ScenarioID = by_id->ScenarioID, .Caller = principal});
}

Result<Registry::Resolved> Registry::scenarioObjects(const Context& ctx, const models::Caller& caller,
                                                     const auth::Principal& principal,
                                                     const access::Target& target) const {
  const auto* by_actor = std::get_if<models::ByActor>(&caller);
  const auto* by_id = std::get_if<access::ScenarioByID>(&target);
  // An actor already holding this scenario gets its records back without a lookup, permissions
  // included, as they were when it was built. A friendly target does not take this path, because
  // it carries slugs and no id to compare.
  if (by_actor && by_id) {
    models::ActorObjects held = by_actor->Actor.Objects();
    if (held.Scenario && held.Scenario->Scenario.ID == by_id->ScenarioID) {
      // The target names a scenario and no experiment, so the held one must not leak through.
      // experimentObjects sets its own afterwards.
      held.Experiment.reset();
      return Resolved{std::move(held)};
    }
  }
  OT_ASSIGN_OR_RETURN(models::ResolvedScenario scenario, scenarioRow(ctx, caller, principal, target));
  if (std::optional<Error> failed = bootFailure(scenario.Lab.ID)) return Fail(*failed);
  Resolved out;
  out.objects.Lab = scenario.Lab;
  bool guest =
      std::holds_alternative<models::ByGuestLink>(caller) || std::holds_alternative<access::GuestGrant>(target);
  // Guests get no workbench object, since the link grants the scenario alone.
  if (!guest) {
    Result<models::ResolvedWorkbench> workbench = access_->ResolveWorkbench(
        ctx, access::WorkbenchByID{.WorkbenchID = scenario.Workbench.ID, .Caller = principal});
    // A principal may read a scenario without being able to resolve its workbench. Not found
    // therefore leaves the level empty, while any other error fails the call rather than passing
    // for missing access.
    if (workbench) {
      out.objects.Workbench = std::move(*workbench);
    } else if (!Is(workbench.error(), models::ErrNotFound)) {
      return Fail(workbench.error());
    }
  }
  out.objects.Scenario = std::move(scenario);
  return out;
}

Result<Registry::Resolved> Registry::experimentObjects(const Context& ctx, const models::Caller& caller,
                                                       const auth::Principal& principal,
                                                       const access::Target& scenario_target,
                                                       const std::optional<models::ExperimentID>& fixed) {
  OT_ASSIGN_OR_RETURN(Resolved out, scenarioObjects(ctx, caller, principal, scenario_target));
  // Both successful returns of scenarioObjects fill in Scenario, and this unchecked dereference
  // relies on that.
  const models::ScenarioID scenario = out.objects.Scenario->Scenario.ID;
  models::ExperimentID id;
  if (fixed) {
    id = *fixed;
  } else {
    Result<models::ResolvedExperiment> row = stores_.Experiments->GetBySlug(ctx, scenario, DefaultExperimentSlug());
    // Wrapped with %w, so callers can still test for ErrNotFound when the scenario has no default
    // experiment.
    if (!row) return Fail(printfmt::Errorf("the scenario's experiment: %w", row.error()));
    id = row->ID;
  }
  OT_ASSIGN_OR_RETURN(LabExperimentPtr exp, experimentByID(ctx, scenario, id));
  // Copies the plain Experiment part of the live object's record into the actor.
  out.objects.Experiment = static_cast<const models::Experiment&>(exp->Record());
  return out;
}

// Walks a stored scope from the top down and stops at the first zero id, so an ExperimentID
// without a ScenarioID is ignored. Unlike in scenarioObjects, a workbench that does not resolve
// fails the whole call.
Result<Registry::Resolved> Registry::storedObjects(const Context& ctx, const models::Caller& caller,
                                                   const auth::Principal& principal,
                                                   const models::WorkflowScope& scope) {
  OT_ASSIGN_OR_RETURN(Resolved out, workbenchObjects(ctx, access::WorkbenchByHierarchy{.LabID = scope.LabID,
                                                                                       .WorkbenchID = scope.WorkbenchID,
                                                                                       .Caller = principal}));
  if (scope.ScenarioID.IsZero()) return out;
  OT_ASSIGN_OR_RETURN(models::ResolvedScenario scenario,
                      scenarioRow(ctx, caller, principal, access::ScenarioByID{.ScenarioID = scope.ScenarioID}));
  // A scenario can change workbench after its scope was stored. Without this check the actor would
  // hold one workbench and a scenario from another.
  if (scenario.Workbench.ID != scope.WorkbenchID) {
    return Fail(printfmt::Errorf("laboratory: stored scenario outside its stored workbench: %w",
                              Error::From(models::ErrNotFound)));
  }
  out.objects.Scenario = std::move(scenario);
  if (scope.ExperimentID.IsZero()) return out;
  OT_ASSIGN_OR_RETURN(LabExperimentPtr exp, experimentByID(ctx, scope.ScenarioID, scope.ExperimentID));
  out.objects.Experiment = static_cast<const models::Experiment&>(exp->Record());
  return out;
}

// Repoints an actor at a scenario or experiment just created, using the live object's records
// instead of resolving anything. The principal stays, and the input actor is returned unchanged
// when there is nothing to point at.
models::Actor Registry::UpdateActor(const models::Actor& actor, const Created& created) const {
  const labscenario::Scenario* scenario = nullptr;
  LabExperimentPtr experiment;
  if (const auto* c = std::get_if<CreatedExperiment>(&created)) {
    if (!c->Experiment || !c->Scenario) return actor;
    scenario = &*c->Scenario;
    experiment = c->Experiment;
  } else if (const auto* s = std::get_if<CreatedScenario>(&created)) {
    if (!s->Scenario) return actor;
    scenario = &*s->Scenario;
  } else {
    return actor;
  }
  models::ActorObjects objects = actor.Objects();
  models::ResolvedScenario fresh{.Lab = scenario->LabRecord(),
                                 .Workbench = scenario->WorkbenchRecord(),
                                 .Scenario = scenario->Record(),
                                 .Permissions = scenario->Permissions()};
  // An experiment may stay only beside its own scenario. One that already belongs to the new
  // scenario is kept.
  if (objects.Experiment && objects.Experiment->ScenarioID != fresh.Scenario.ID) objects.Experiment.reset();
  // An actor without a workbench counts as in place if the lab matches; one without a lab does
  // not. When the place is the same, the held lab and workbench, with the workbench's own
  // permissions, are left alone.
  bool same_place = objects.Lab && objects.Lab->ID == fresh.Lab.ID &&
                    (!objects.Workbench || objects.Workbench->Workbench.ID == fresh.Workbench.ID);
  if (!same_place) {
    objects.Lab = fresh.Lab;
    // Replaces a held workbench but adds none, so an actor built without one stays that way. The
    // replacement takes the scenario's permissions, the ones at hand here.
    if (objects.Workbench) {
      objects.Workbench =
          models::ResolvedWorkbench{.Lab = fresh.Lab, .Workbench = fresh.Workbench, .Permissions = fresh.Permissions};
    }
  }
  objects.Scenario = std::move(fresh);
  if (experiment) objects.Experiment = static_cast<const models::Experiment&>(experiment->Record());
  return withProviderKey(actor.WithObjects(objects));
}

}  // namespace ot::registry
