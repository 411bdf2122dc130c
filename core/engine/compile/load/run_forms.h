// Lowers every compiled program of a built scenario to its run form and keeps it beside the
// program, so that runs evaluate the run form without lowering anything themselves.
//
//   KeepRunForms(built.Config);   // once, before the Config is shared
//
// A program the walk does not reach keeps no run form and is evaluated from its operations:
// the answers are the same, only slower.
#pragma once

#include "core/engine/model/config.h"

namespace ot::load {

// Lowers each program of `cfg` (field initialisers, dwells, conditions and actions of events
// and handlers, environment rules and layer initialisers). Call before `cfg` is shared between
// threads.
void KeepRunForms(const model::Config& cfg);

}  // namespace ot::load
