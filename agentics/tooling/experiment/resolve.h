// How the experiment tools find their experiment: from the three slugs of their arguments (or
// what the calling run bound into them), from the caller's own deployed scenario, or from the
// studio page the chat visitor has open; and the records the tools share.
//
//   OT_ASSIGN_OR_RETURN(Resolved at, RuntimeOf(ctx, *lab, caller, ReadableScenario, args.Slugs));
//   auto got = labaccess::LabObjectsForTarget(ctx, *lab, caller, access::FriendlyExperiment{at.Target});
//
// The routines add no wrapping: the errors of the slugs, the registry and the lab experiment
// reach the tool's caller as they are. Stateless.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agentics/tooling/labaccess/labaccess.h"
#include "agentics/tooling/tooling.h"

namespace ot::experimenttools {

// The experiment of the scenario named by three required slugs.
struct ExperimentRef {
  tooling::ScenarioSlugs Slugs{};
};
// The experiment of the scenario named by three slugs or none.
struct ExperimentArgs {
  tooling::OptionalScenarioSlugs Slugs{};
};
struct EntityTypeView {
  std::string Name{};
  int64_t Count = 0;
};

// The lab experiment of the scenario the slugs name (made resident), with the actor that
// reached it.
struct Reached {
  registry::LabExperimentPtr Experiment{};
  models::Actor Actor{};
};
Result<Reached> ExperimentOf(const Context& ctx, labaccess::LabRegistry& lab, const tooling::Caller& caller,
                             const tooling::ScenarioSlugs& slugs);

// As ExperimentOf, and the machine the type names in its configuration ("entity not found" when
// none): later calls use that name, never the argument.
struct ReachedMachine {
  Reached At{};
  std::string Machine{};
};
Result<ReachedMachine> MachineOf(const Context& ctx, labaccess::LabRegistry& lab, const tooling::Caller& caller,
                                 const tooling::ScenarioSlugs& slugs, std::string_view machine_type);

// Finds the scenario a tool works on: ReadableScenario (any the caller may read, when all three
// slugs are given) or labaccess::OwnScenario (only the caller's own).
using ScenarioFinder = std::function<Result<labaccess::Reached>(
    const Context&, labaccess::LabRegistry&, const tooling::Caller&, const tooling::OptionalScenarioSlugs&)>;
Result<labaccess::Reached> ReadableScenario(const Context& ctx, labaccess::LabRegistry& lab,
                                            const tooling::Caller& caller, const tooling::OptionalScenarioSlugs& slugs);

// The scenario the finder found, as a target and as the slugs a tool reports.
struct Resolved {
  access::FriendlyScenario Target{};
  tooling::ScenarioSlugs Slugs{};
};
Result<Resolved> RuntimeOf(const Context& ctx, labaccess::LabRegistry& lab, const tooling::Caller& caller,
                           const ScenarioFinder& find, const tooling::OptionalScenarioSlugs& slugs);

// The experiment's turn, its machines with live entities (in the scenario's order) and their
// total.
struct Types {
  int64_t Turn = 0;
  std::vector<EntityTypeView> Entities{};
  int64_t Total = 0;
};
Result<Types> EntityTypesOf(labexperiment::LabExperiment& experiment, const models::Actor& actor);

}  // namespace ot::experimenttools

namespace ot::jsonrecord {

template <>
struct Record<experimenttools::ExperimentRef> {
  static constexpr std::string_view kName = "experiment.ExperimentRef";
  static constexpr auto kFields = std::tuple{Field("", &experimenttools::ExperimentRef::Slugs, kEmbedded)};
};
template <>
struct Record<experimenttools::ExperimentArgs> {
  static constexpr std::string_view kName = "experiment.ExperimentArgs";
  static constexpr auto kFields = std::tuple{Field("", &experimenttools::ExperimentArgs::Slugs, kEmbedded)};
};
template <>
struct Record<experimenttools::EntityTypeView> {
  static constexpr std::string_view kName = "experiment.EntityTypeView";
  static constexpr auto kFields = std::tuple{Field("name", &experimenttools::EntityTypeView::Name),
                                             Field("count", &experimenttools::EntityTypeView::Count)};
};

}  // namespace ot::jsonrecord
