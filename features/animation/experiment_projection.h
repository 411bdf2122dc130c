// A projection of a live experiment, run inside the facade's confined dataset read (read-only,
// locked down, under its read lock, so that it waits for a run in progress).
//
//   OT_ASSIGN_OR_RETURN(animation::Result r, animation::ProjectExperiment(*exp, projection));
#pragma once

#include "core/experiment/experiment.h"
#include "features/animation/animation.h"

namespace ot::animation {

// The answer of ProjectEvents over the experiment's dataset; ErrExperimentClosed and the
// facade's read failures come back as they are.
ot::Result<Result> ProjectExperiment(const experiment::Experiment& exp, const Projection& projection);

}  // namespace ot::animation
