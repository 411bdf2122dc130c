// Saving scenario content for an actor: in place, or deployed as a new scenario of the actor's
// workbench from authored text or a copy of another scenario.
#include "base/printfmt/printfmt.h"
#include "manage/procedure/procedure.h"

namespace ot::procedure {

namespace {

using RegistryPtr = std::shared_ptr<registry::Registry>;

// The common form of draft and validated content, so that the save paths need not tell the two
// apart again. Draft records which of them it came from.
struct Package {
  std::string YAML;
  std::vector<content::PackageFile> Files;
  bool Draft = false;
};

// Content that holds neither alternative, such as a default Content{}, is an error here and
// reaches no write.
Result<Package> PackageOf(const Content& in) {
  if (const auto* draft = std::get_if<Draft>(&in)) return Package{draft->YAML, draft->Files, true};
  if (const auto* validated = std::get_if<Validated>(&in)) return Package{validated->YAML, validated->Files, false};
  return Fail(Error::New("procedure: nil or unknown content <nil>"));
}

// A plain config when no file comes with the text, a package otherwise.
labscenario::DeploySource AuthoredSource(const std::string& yaml, const std::vector<content::PackageFile>& files) {
  if (files.empty()) return labscenario::AuthoredSource{content::ConfigSource{.Data = yaml}};
  return labscenario::AuthoredSource{content::PackageSource{.Config = yaml, .Files = files}};
}

// A draft is written unvalidated, but only through the scenario service's checked writes.
Status UpdateInPlace(const Context& ctx, labscenario::Scenario& scenario, const Content& in) {
  OT_ASSIGN_OR_RETURN(Package package, PackageOf(in));
  // The Draft flag becomes Unsafe: a Draft passes true and may be stored without validating, while
  // Validated passes false and is refused if it does not validate.
  return scenario.UpdateConfig(
      ctx, labscenario::ConfigUpdate{.Config = package.YAML, .Files = package.Files, .Unsafe = package.Draft});
}

// The copy's source is resolved for the actor's own principal, so a caller copies only what it
// may read.
Result<labscenario::DeploySource> DeploySourceOf(const Context& ctx, const RegistryPtr& reg, const models::Actor& actor,
                                                 const DeployContent& in) {
  // A deploy accepts validated text or a copy; any other alternative falls through to the error at
  // the end.
  if (const auto* validated = std::get_if<Validated>(&in)) return AuthoredSource(validated->YAML, validated->Files);
  if (const auto* copy = std::get_if<Copy>(&in)) {
    // The slug is taken up front because both failures below name the scenario that was asked for,
    // as in "copying scenario secret: ...".
    const std::string slug = copy->Scenario.ScenarioSlug.String();
    Result<models::Actor> source = reg->CreateActor(ctx, models::ByToken{actor.Principal()}, copy->Scenario);
    if (!source) return Fail(printfmt::Errorf("copying scenario %s: %w", slug, source.error()));
    Result<registry::LabObjects> live = reg->NewLabObjects(ctx, *source);
    if (!live) return Fail(printfmt::Errorf("copying scenario %s: %w", slug, live.error()));
    labscenario::CopySource out;
    if (live->Scenario) out.Source = *live->Scenario;
    return labscenario::DeploySource{std::move(out)};
  }
  return Fail(Error::New("procedure: nil or unknown deploy content <nil>"));
}

// The last step shared by both ways of creating a scenario. The given actor stays as it is; the
// result carries an updated one that points at the new scenario.
Result<Saved> DeployInto(const Context& ctx, const RegistryPtr& reg, const models::Actor& actor,
                         const workbench::Workbench& into, const labscenario::DeploySource& source) {
  OT_ASSIGN_OR_RETURN(labscenario::Scenario deployed, into.DeployScenario(ctx, source));
  return Saved{reg->UpdateActor(actor, registry::CreatedScenario{deployed}), deployed};
}

}  // namespace

// Whether the actor has a scenario decides what Save does: with one it is updated in place,
// without one a new scenario is deployed. Deploy creates a new one in either case. Write
// permission is checked before the content is looked at, so a read-only actor gets ErrReadOnly
// even for unknown content.
Result<Saved> SaveScenario(const Context& ctx, const std::shared_ptr<registry::Registry>& labRegistry,
                           const models::Actor& actor, const SaveInput& in) {
  OT_ASSIGN_OR_RETURN(registry::LabObjects live, labRegistry->NewLabObjects(ctx, actor));
  if (!live.Workbench) return Fail(Error::From(models::ErrNoWorkbench));
  if (const auto* save = std::get_if<Save>(&in)) {
    if (live.Scenario) {
      // An update in place asks for the scenario's own write permission; creating one asks for the
      // workbench's.
      if (!live.Scenario->Permissions().Write) return Fail(Error::From(models::ErrReadOnly));
      OT_RETURN_IF_ERROR(UpdateInPlace(ctx, *live.Scenario, save->Content));
      // The actor already points at this scenario, so it is returned unchanged.
      return Saved{actor, *live.Scenario};
    }
    if (!live.Workbench->Permissions().Write) return Fail(Error::From(models::ErrReadOnly));
    OT_ASSIGN_OR_RETURN(Package package, PackageOf(save->Content));
    // A new scenario is made from the text and files alone; package.Draft plays no part on this
    // path.
    return DeployInto(ctx, labRegistry, actor, *live.Workbench, AuthoredSource(package.YAML, package.Files));
  }
  if (const auto* deploy = std::get_if<Deploy>(&in)) {
    if (!live.Workbench->Permissions().Write) return Fail(Error::From(models::ErrReadOnly));
    // A copy's source is looked up only after the target workbench has proved writable.
    OT_ASSIGN_OR_RETURN(labscenario::DeploySource source, DeploySourceOf(ctx, labRegistry, actor, deploy->Content));
    return DeployInto(ctx, labRegistry, actor, *live.Workbench, source);
  }
  return Fail(Error::New("procedure: nil or unknown save <nil>"));
}

}  // namespace ot::procedure
