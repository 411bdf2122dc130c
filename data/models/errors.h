// The sentinel errors of the laboratory's records, compared by identity with ot::Is and
// usually wrapped with more context:
//
//   if (ot::Is(err, models::ErrNotFound)) return NotFound();
#pragma once

#include "base/errors/error.h"

namespace ot::models {

// A store finds no row; also what a caller without read access is told.
inline constexpr Sentinel ErrNotFound{"laboratory record not found"};
// An insert hits a unique slug or key.
inline constexpr Sentinel ErrAlreadyExists{"laboratory record already exists"};
// A status compare-and-set found another status (experiments and workflow sessions).
inline constexpr Sentinel ErrStatusConflict{"experiment status transition conflict"};
// A lifecycle compare-and-set found another lifecycle state.
inline constexpr Sentinel ErrLifecycleConflict{"laboratory hierarchy lifecycle transition conflict"};
// The row is settled but its content state is not "ready".
inline constexpr Sentinel ErrContentNotMutable{"laboratory content is moving, missing, or conflicting"};
// A write to a scenario the actor may only read.
inline constexpr Sentinel ErrReadOnly{"scenario is read-only on this workbench"};
// An operation needs the actor's workbench, scenario or experiment and it carries none.
inline constexpr Sentinel ErrNoWorkbench{"the Actor has no workbench"};
inline constexpr Sentinel ErrNoScenario{"the Actor has no scenario"};
inline constexpr Sentinel ErrNoExperiment{"the Actor has no experiment"};
// A model call finds no provider key for the actor.
inline constexpr Sentinel ErrNoCredential{
    "no AI provider key is available (sign in and add an Anthropic, OpenAI or Gemini key, or a lab you can access "
    "must have one)"};
// An actor value was not made by the registry.
inline constexpr Sentinel ErrActorNotBuilt{"laboratory: actor not built by CreateActor"};

}  // namespace ot::models
