// Actors: who acts (a principal with its provider keys) and on what (the resolved lab,
// workbench, scenario and experiment, with the caller's permissions). Every laboratory
// operation takes one.
//
//   models::Actor actor = models::NewActor(principal)            // only the registry builds actors
//                             .WithObjects({.Scenario = resolved_scenario})
//                             .WithKeys(keys);
//   if (auto scenario = actor.Objects().Scenario) Use(*scenario);  // an owned copy
//
// An actor is an immutable value: every operation returns a new actor or an owned copy of
// what it holds, never a reference into it, so actors cross threads without locks and no two
// copies share mutable storage. A default-constructed actor is not built and is refused by
// the registry (ErrActorNotBuilt).
#pragma once

#include <map>
#include <optional>
#include <string_view>

#include "data/models/named_text.h"
#include "data/models/records.h"
#include "platform/auth/principal.h"
#include "platform/auth/secrets/secrets.h"

namespace ot::models {

namespace actor_internal {
struct KeyLevelTag {
  static constexpr std::string_view kWord = "key level";
};
}  // namespace actor_internal

// Where a provider key came from.
using KeyLevel = NamedText<actor_internal::KeyLevelTag>;
// The lab the actor works in, when that lab allows domain AI use.
inline const KeyLevel KeyLevelScenarioLab{"scenario_lab"};
// A lab that allows public access and public AI use.
inline const KeyLevel KeyLevelLab{"lab"};
// The signed-in user's own keys.
inline const KeyLevel KeyLevelUser{"user"};
// A lab of the user's root domain whose domain is that root domain.
inline const KeyLevel KeyLevelDomain{"domain"};
// A lab of the user's root domain with another domain.
inline const KeyLevel KeyLevelSubdomain{"subdomain"};

struct ActorKey {
  secrets::APIKey Key;
  KeyLevel Level;

  bool operator==(const ActorKey&) const = default;
};

// The provider keys an actor may use.
struct ActorKeys {
  // Absent when the actor was given no keys.
  std::optional<std::map<secrets::CredentialKind, ActorKey>> Vendors{};
  // The vendor the actor prefers; empty when none.
  secrets::CredentialKind Preferred{};

  bool operator==(const ActorKeys&) const = default;
};

// The objects an actor acts on, each absent when the actor carries none. Owned values.
struct ActorObjects {
  std::optional<models::Lab> Lab{};
  std::optional<ResolvedWorkbench> Workbench{};
  std::optional<ResolvedScenario> Scenario{};
  std::optional<models::Experiment> Experiment{};

  bool operator==(const ActorObjects&) const = default;
};

class Actor {
 public:
  // Not built: no principal, no keys, no objects.
  Actor() = default;

  // Set only by NewActor.
  bool Built() const { return built_; }
  auth::Principal Principal() const { return principal_; }
  // A copy of the keys; an actor given none has an absent vendor map.
  ActorKeys Keys() const { return keys_; }
  // A fresh copy of each object the actor carries.
  ActorObjects Objects() const;

  // A copy with the given keys: entries whose key is empty are dropped; Preferred is taken as
  // given (it is not checked against the map).
  Actor WithKeys(const ActorKeys& keys) const;
  // A copy whose four object slots are replaced: each given object is copied in, each absent
  // one empties its slot. The principal, the keys and the built flag are kept.
  Actor WithObjects(const ActorObjects& objects) const;

  bool operator==(const Actor&) const = default;

 private:
  friend Actor NewActor(const auth::Principal& principal);

  bool built_ = false;
  auth::Principal principal_;
  ActorKeys keys_;
  bool has_lab_ = false;
  bool has_workbench_ = false;
  bool has_scenario_ = false;
  bool has_experiment_ = false;
  models::Lab lab_;
  ResolvedWorkbench workbench_;
  ResolvedScenario scenario_;
  models::Experiment experiment_;
};

// A built actor for the principal, with no keys and no objects. Only the registry's
// CreateActor calls it.
Actor NewActor(const auth::Principal& principal);

}  // namespace ot::models
