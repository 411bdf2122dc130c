// The faces' single door to laboratory errors and shared functions. It holds no state: each
// error below is the very value of the package that raises it (so Is works whichever name a
// caller uses), and each function is the very function of its package.
//
//   if (Is(err, laboratory::ErrNotFound)) return NotFound(w);
//   OT_ASSIGN_OR_RETURN(auto target, laboratory::ParseScenarioSlugs(lab, workbench, scenario));
//   OT_ASSIGN_OR_RETURN(auto reg, laboratory::NewLabRegistry(root, set, dataset, secrets));
#pragma once

#include "core/ostrel/ostrel.h"
#include "data/models/errors.h"
#include "data/models/id.h"
#include "data/models/slug.h"
#include "manage/laboratory/access/access.h"
#include "manage/laboratory/content/content.h"
#include "manage/laboratory/experiment/lab_experiment.h"
#include "manage/laboratory/lab/lab.h"
#include "manage/laboratory/labidentity/labidentity.h"
#include "manage/laboratory/registry/registry.h"
#include "manage/laboratory/scenario/scenario.h"

namespace ot::laboratory {

// ---- errors ----
inline constexpr const Sentinel& ErrNotFound = models::ErrNotFound;
// A constexpr reference can bind only to an object of static storage duration, so a sentinel added
// here must be a namespace-scope or static object in its package. Dropping the & would make a
// second object with its own address, and the address comparison in laboratory_test.cpp would
// fail.
inline constexpr const Sentinel& ErrAlreadyExists = models::ErrAlreadyExists;
inline constexpr const Sentinel& ErrContentNotMutable = models::ErrContentNotMutable;
inline constexpr const Sentinel& ErrReadOnly = models::ErrReadOnly;
inline constexpr const Sentinel& ErrNoWorkbench = models::ErrNoWorkbench;
inline constexpr const Sentinel& ErrNoScenario = models::ErrNoScenario;
inline constexpr const Sentinel& ErrNoExperiment = models::ErrNoExperiment;
inline constexpr const Sentinel& ErrExperimentNotReady = ostrel::ErrExperimentNotReady;
// Not interchangeable with ErrNotFound: this one reads "entity not found", the other "laboratory
// record not found", and they are two objects.
inline constexpr const Sentinel& ErrEntityNotFound = ostrel::ErrEntityNotFound;
inline constexpr const Sentinel& ErrInvalidFilter = ostrel::ErrInvalidFilter;
// The test compares this with labruntime::ErrExperimentLimit, so registry's name must keep
// referring to that same object. ErrActorNotBuilt below is tied to models::ErrActorNotBuilt in the
// same way.
inline constexpr const Sentinel& ErrExperimentLimit = registry::ErrExperimentLimit;
inline constexpr const Sentinel& ErrShuttingDown = registry::ErrShuttingDown;
inline constexpr const Sentinel& ErrActorNotBuilt = registry::ErrActorNotBuilt;
inline constexpr const Sentinel& ErrNoVerifiedEmail = lab::ErrNoVerifiedEmail;
inline constexpr const Sentinel& ErrDomainMismatch = lab::ErrDomainMismatch;
// A separate object from ErrAlreadyExists, with a text about lab ids, so replacing one name by the
// other in a check changes what it matches.
inline constexpr const Sentinel& ErrLabExists = lab::ErrLabExists;
inline constexpr const Sentinel& ErrLabNotFound = lab::ErrLabNotFound;
inline constexpr const Sentinel& ErrLabReadOnly = lab::ErrLabReadOnly;

// ---- functions ----
inline constexpr auto* NewLabRegistry = &registry::Registry::New;
// The auto* takes its type from the function, so a changed signature carries over without an edit
// here, but a second overload would leave the address ambiguous and stop the build. Default
// arguments do not pass through a pointer: calls by these names must give each argument. A member
// function fits this form only if it is static, as Registry::New is.
inline constexpr auto* ParseScenarioSlugs = &access::ParseScenarioSlugs;
inline constexpr auto* ParseLabID = &models::ParseLabID;
inline constexpr auto* ParseWorkbenchID = &models::ParseWorkbenchID;
inline constexpr auto* ParseScenarioID = &models::ParseScenarioID;
inline constexpr auto* ParseExperimentID = &models::ParseExperimentID;
inline constexpr auto* ParseSlug = &models::ParseSlug;
inline constexpr auto* ParseLabSlug = &labidentity::ParseLabSlug;
inline constexpr auto* ParseWorkbenchSlug = &labidentity::ParseWorkbenchSlug;
// The name differs from its source, as do RecoverScenarioName and ExperimentView below, so a
// search for a definition has to use the name on the right.
inline constexpr auto* RequireLabMember = &lab::RequireMember;
inline constexpr auto* EditorValidation = &labscenario::EditorValidation;
inline constexpr auto* RecoverScenarioName = &content::RecoverName;
inline constexpr auto* ExperimentView = &labexperiment::View;
inline constexpr auto* ErrorIssues = &ostrel::ErrorIssues;
inline constexpr auto* WarningIssues = &ostrel::WarningIssues;
inline constexpr auto* InfoIssues = &ostrel::InfoIssues;
inline constexpr auto* JSONConfigToYAML = &ostrel::JSONConfigToYAML;
inline constexpr auto* NewInstanceFilters = &ostrel::NewInstanceFilters;
inline constexpr auto* NewSeedCount = &ostrel::NewSeedCount;
inline constexpr auto* ParseExportFormat = &ostrel::ParseExportFormat;

}  // namespace ot::laboratory
