// The records of the laboratory hierarchy (lab, workbench, scenario, experiment), guest links,
// the caller's permissions, the resolved records that carry them, and what the stores accept
// to insert, update and move rows.
//
//   models::Lab lab = *labs.Get(ctx, slug);
//   std::string title = lab.DisplayName();              // the name, or the slug
//   if (!experiment.MatchesScenario(scenario)) Reseed();
//
// Records are plain values: a copy is a deep copy (optional fields, the catalog map and the
// metadata block included), so two copies never share mutable storage and a record may be
// handed to another thread as it is. Times are instants with nanosecond precision, in UTC as
// the stores return them.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "data/models/id.h"
#include "data/models/metadata.h"
#include "data/models/named_text.h"
#include "data/models/slug.h"

namespace ot::models {

using Time = std::chrono::sys_time<std::chrono::nanoseconds>;

namespace records_internal {
struct WorkbenchKindTag {
  static constexpr std::string_view kWord = "workbench kind";
};
struct ContentStateTag {
  static constexpr std::string_view kWord = "content state";
};
struct LifecycleStateTag {
  static constexpr std::string_view kWord = "lifecycle state";
};
}  // namespace records_internal

// "personal", "dev" or "published". A "dev" workbench always has the slug "dev", a
// "published" one the slug "published", and a "personal" one has an owner.
class WorkbenchKind : public NamedText<records_internal::WorkbenchKindTag> {
 public:
  using NamedText::NamedText;
  // One of the three kinds, exactly (so "Dev" is not).
  bool Valid() const;
};
inline const WorkbenchKind WorkbenchPersonal{"personal"};
inline const WorkbenchKind WorkbenchDev{"dev"};
inline const WorkbenchKind WorkbenchPublished{"published"};

// The state of a row's folder on disk: "ready"; "moving" while a slug move renames it;
// "missing" when it is absent; "conflict" when it cannot be moved into place.
class ContentState : public NamedText<records_internal::ContentStateTag> {
 public:
  using NamedText::NamedText;
  // The folder may be changed: the state is "ready".
  bool Mutable() const;
};
inline const ContentState ContentReady{"ready"};
inline const ContentState ContentMoving{"moving"};
inline const ContentState ContentMissing{"missing"};
inline const ContentState ContentConflict{"conflict"};

// Creation and deletion state of a row: "creating" while a create is under way (rolled back
// at boot if interrupted), "deleting" while a delete is under way (completed at boot), "ready"
// otherwise.
class LifecycleState : public NamedText<records_internal::LifecycleStateTag> {
 public:
  using NamedText::NamedText;
  // The row is usable: the state is "ready".
  bool Settled() const;
};
inline const LifecycleState LifecycleCreating{"creating"};
inline const LifecycleState LifecycleReady{"ready"};
inline const LifecycleState LifecycleDeleting{"deleting"};

// Experiment statuses (the `Status` text of an experiment row). Transitions are
// compare-and-set updates; a conflicting one reports ErrStatusConflict.
inline constexpr std::string_view ExperimentCreating = "creating";
inline constexpr std::string_view ExperimentReady = "ready";
inline constexpr std::string_view ExperimentRunning = "running";
inline constexpr std::string_view ExperimentError = "error";
inline constexpr std::string_view ExperimentDeleting = "deleting";

// One row of `labs`.
struct Lab {
  LabID ID;
  models::Slug Slug;
  std::string Name;        // empty: the slug is shown instead
  std::string Domain;      // empty when none
  std::string RootDomain;  // callers of the same root domain get the organisation's rights
  bool AllowPublicAccess = false;
  bool AllowPublicAIUse = false;
  bool AllowDomainAIUse = false;
  std::string Repo;
  std::string Bucket;
  std::string SyncPrefix;
  std::optional<models::Slug> PendingSlug;  // the slug a move in progress moves the lab to
  models::ContentState ContentState;
  std::string MoveError;
  models::LifecycleState LifecycleState;
  std::string LifecycleError;
  Time CreatedAt{};
  Time UpdatedAt{};

  // The name, or the slug's text when the name is empty.
  std::string DisplayName() const;

  bool operator==(const Lab&) const = default;
};

// One row of `workbenches`.
struct Workbench {
  WorkbenchID ID;
  models::LabID LabID;
  models::Slug Slug;  // unique within the lab
  WorkbenchKind Kind;
  std::optional<std::string> OwnerUserID;  // present exactly for a "personal" workbench
  std::optional<models::Slug> PendingSlug;
  models::ContentState ContentState;
  std::string MoveError;
  models::LifecycleState LifecycleState;
  std::string LifecycleError;
  Time CreatedAt{};
  Time UpdatedAt{};

  bool operator==(const Workbench&) const = default;
};

// Catalog name to content fingerprint. An empty map is an absent one: the stores return no
// catalogs as an empty map.
using CatalogFingerprints = std::map<std::string, std::string>;

// One row of `scenarios`: a deployed scenario package on one workbench.
struct Scenario {
  ScenarioID ID;
  models::WorkbenchID WorkbenchID;
  models::Slug Slug;  // unique within the workbench
  std::string Name;
  std::string ConfigFingerprint;
  models::CatalogFingerprints CatalogFingerprints;
  int64_t MachineCount = 0;
  std::optional<ScenarioMetadata> Metadata;  // absent when the config declares none
  bool Invalid = false;                      // deployed without passing validation; cleared by the next good edit
  std::optional<models::Slug> PendingSlug;
  models::ContentState ContentState;
  std::string MoveError;
  models::LifecycleState LifecycleState;
  std::string LifecycleError;
  Time DeployedAt{};  // listings order by it, newest first
  Time UpdatedAt{};

  bool operator==(const Scenario&) const = default;
};

// One row of `experiments`: what an experiment was seeded from. Its dataset, checkpoints and
// logs stay on disk.
struct Experiment {
  ExperimentID ID;
  models::ScenarioID ScenarioID;
  models::Slug Slug;               // unique within the scenario
  std::string ScenarioNameAtSeed;  // a later rename of the scenario leaves it
  std::string ConfigFingerprint;
  models::CatalogFingerprints CatalogFingerprints;
  int64_t SeedCount = 0;  // 0: none was given
  std::string Status;     // one of the Experiment* statuses
  std::string LastError;  // why the status is "error", else empty
  bool ContentMissing = false;
  Time CreatedAt{};
  Time UpdatedAt{};

  // Whether the experiment was seeded from exactly what the scenario now holds: equal config
  // fingerprints and equal catalog maps (an absent map counts as empty). Pure comparison.
  bool MatchesScenario(const Scenario& scenario) const;

  bool operator==(const Experiment&) const = default;
};

// One row of `guest_links`: a key that lets a visitor read one published scenario of a lab.
struct GuestLink {
  UUIDBytes ID{};  // a plain UUID, not one of the typed ids
  models::LabID LabID;
  models::ScenarioID ScenarioID;
  std::string Key;  // unique over all labs
  Time CreatedAt{};

  bool operator==(const GuestLink&) const = default;
};

// The caller's rights over one resolved workbench or scenario.
struct Permissions {
  bool Read = false;
  bool Write = false;
  bool Admin = false;

  bool operator==(const Permissions&) const = default;
};

struct ResolvedWorkbench {
  models::Lab Lab;
  models::Workbench Workbench;
  models::Permissions Permissions;

  bool operator==(const ResolvedWorkbench&) const = default;
};

struct ResolvedScenario {
  models::Lab Lab;
  models::Workbench Workbench;
  models::Scenario Scenario;
  models::Permissions Permissions;

  bool operator==(const ResolvedScenario&) const = default;
};

// An experiment record with the slugs of its lab, workbench and scenario, so that its folder
// can be found without reading the parents.
struct ResolvedExperiment : Experiment {
  models::Slug LabSlug;
  models::Slug WorkbenchSlug;
  models::Slug ScenarioSlug;

  bool operator==(const ResolvedExperiment&) const = default;
};

// Insert parameters. The database supplies the id, the content state "ready", empty error
// texts and the times not listed. LifecycleState is the state the row starts in.
struct CreateLabParams {
  models::Slug Slug;
  std::string Name;
  std::string Domain;
  std::string RootDomain;
  bool AllowPublicAccess = false;
  bool AllowPublicAIUse = false;
  bool AllowDomainAIUse = false;
  std::string Repo;
  std::string Bucket;
  std::string SyncPrefix;
  models::LifecycleState LifecycleState;
};

struct CreateWorkbenchParams {
  models::LabID LabID;
  models::Slug Slug;
  WorkbenchKind Kind;
  std::optional<std::string> OwnerUserID;
  models::LifecycleState LifecycleState;
};

struct CreateScenarioParams {
  models::WorkbenchID WorkbenchID;
  models::Slug Slug;
  std::string Name;
  std::string ConfigFingerprint;
  models::CatalogFingerprints CatalogFingerprints;
  int64_t MachineCount = 0;
  std::optional<ScenarioMetadata> Metadata;
  bool Invalid = false;
  Time DeployedAt{};
  models::LifecycleState LifecycleState;
};

struct CreateExperimentParams {
  models::ScenarioID ScenarioID;
  models::Slug Slug;
  std::string ScenarioNameAtSeed;
  std::string ConfigFingerprint;
  models::CatalogFingerprints CatalogFingerprints;
  int64_t SeedCount = 0;  // 0: not given
  std::string Status;
  Time CreatedAt{};
};

// The new seed facts written when an experiment is reset.
struct ResetExperimentParams {
  std::string ScenarioNameAtSeed;
  std::string ConfigFingerprint;
  models::CatalogFingerprints CatalogFingerprints;
  Time CreatedAt{};
};

// Partial updates: an absent optional leaves its column unchanged. The *Set flags exist where
// "absent" is itself a value that can be written (no owner, no catalogs, no metadata).
struct UpdateLabPatch {
  std::optional<std::string> Name;
  std::optional<std::string> Domain;
  std::optional<std::string> RootDomain;
  std::optional<std::string> Repo;
  std::optional<std::string> Bucket;
  std::optional<std::string> SyncPrefix;
  std::optional<bool> AllowPublicAccess;
  std::optional<bool> AllowPublicAIUse;
  std::optional<bool> AllowDomainAIUse;
};

struct UpdateWorkbenchPatch {
  std::optional<std::string> OwnerUserID;
  bool OwnerUserIDSet = false;  // write the owner, even when it is absent
};

struct UpdateScenarioPatch {
  std::optional<std::string> Name;
  std::optional<std::string> ConfigFingerprint;
  models::CatalogFingerprints CatalogFingerprints;
  bool CatalogsSet = false;  // write the map
  std::optional<int64_t> MachineCount;
  std::optional<ScenarioMetadata> Metadata;
  bool MetadataSet = false;  // write the metadata, even when it is absent
  std::optional<bool> Invalid;
};

// Move requests: a row's id and the slug it is to move to.
struct MoveLab {
  LabID ID;
  models::Slug Slug;
  bool operator==(const MoveLab&) const = default;
};
struct MoveWorkbench {
  WorkbenchID ID;
  models::Slug Slug;
  bool operator==(const MoveWorkbench&) const = default;
};
struct MoveScenario {
  ScenarioID ID;
  models::Slug Slug;
  bool operator==(const MoveScenario&) const = default;
};
using MoveRequest = std::variant<MoveLab, MoveWorkbench, MoveScenario>;

// A pending move as recorded.
struct MoveIntent {
  MoveRequest Request;
  Slug OldSlug;
  Slug NewSlug;
  bool operator==(const MoveIntent&) const = default;
};

}  // namespace ot::models
