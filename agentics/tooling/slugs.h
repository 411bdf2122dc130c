// The slugs that name a scenario in tool arguments, and the scenario a run binds them to.
//
//   struct StatusArgs { tooling::ScenarioSlugs Slugs; };             // embedded: lab, workbench, scenario
//   OT_ASSIGN_OR_RETURN(auto named, optional_slugs.Named());         // none, or all three
//   OT_ASSIGN_OR_RETURN(tooling::ScenarioSlugs own, tooling::RunScenario(actor, tooling::ScenarioScope));
//
// A record's members marked `.Tooling("lab" | "workbench" | "scenario")` are bound: taken from
// the calling run, hidden from the schema a model sees, refused when a model sends them.
#pragma once

#include <optional>
#include <string>

#include "agentics/tooling/caller.h"
#include "base/errors/error.h"
#include "base/jsonrecord/record.h"
#include "data/models/actor.h"

namespace ot::tooling {

// Wrapped into every error about a caller's arguments.
inline constexpr Sentinel ErrInvalidArguments{"invalid arguments"};

struct ScenarioSlugs {
  std::string Lab;
  std::string Workbench;
  std::string Scenario;

  bool operator==(const ScenarioSlugs&) const = default;
};

// For tools that can also find the scenario themselves: each slug may be left out.
struct OptionalScenarioSlugs {
  std::string Lab;
  std::string Workbench;
  std::string Scenario;

  // The three slugs and true when all are given; empty slugs and false when none is; the
  // invalid-arguments error "give lab, workbench and scenario together, or none of them"
  // otherwise.
  Result<std::pair<ScenarioSlugs, bool>> Named() const;
};

// The slugs of the scenario the actor holds, as the scope asks: ErrActorNotBuilt for a missing
// or unbuilt actor; ErrNoExperiment, ErrNoScenario where the scope needs what the actor lacks;
// empty slugs for Unscoped, and for ScenarioIfAnyScope without a scenario.
Result<ScenarioSlugs> RunScenario(const std::optional<models::Actor>& actor, Scope scope);

}  // namespace ot::tooling

namespace ot::jsonrecord {

template <>
struct Record<tooling::ScenarioSlugs> {
  static constexpr std::string_view kName = "tooling.ScenarioSlugs";
  static constexpr auto kFields = std::tuple{
      Field("lab", &tooling::ScenarioSlugs::Lab)
          .Describe("the scenario's lab slug (from list_scenarios)")
          .Tooling("lab"),
      Field("workbench", &tooling::ScenarioSlugs::Workbench)
          .Describe("the scenario's workbench slug (from list_scenarios)")
          .Tooling("workbench"),
      Field("scenario", &tooling::ScenarioSlugs::Scenario)
          .Describe("the scenario's slug (from list_scenarios)")
          .Tooling("scenario"),
  };
};

template <>
struct Record<tooling::OptionalScenarioSlugs> {
  static constexpr std::string_view kName = "tooling.OptionalScenarioSlugs";
  static constexpr auto kFields = std::tuple{
      Field("lab", &tooling::OptionalScenarioSlugs::Lab, kOmitEmpty)
          .Describe("the scenario's lab slug (from list_scenarios); give lab, workbench and scenario together, or "
                    "none of them")
          .Tooling("lab"),
      Field("workbench", &tooling::OptionalScenarioSlugs::Workbench, kOmitEmpty)
          .Describe("the scenario's workbench slug (from list_scenarios); give lab, workbench and scenario "
                    "together, or none of them")
          .Tooling("workbench"),
      Field("scenario", &tooling::OptionalScenarioSlugs::Scenario, kOmitEmpty)
          .Describe("the scenario's slug (from list_scenarios); give lab, workbench and scenario together, or none "
                    "of them")
          .Tooling("scenario"),
  };
};

}  // namespace ot::jsonrecord
