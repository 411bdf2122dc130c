#include "core/engine/compile/load/passes.h"

// Initial values of fields: the forms they are written in, and the expression initialisers of
// counters, measures and location fields. Not built yet.

namespace ot::load {

Status LinkFieldInits(const RawMachines& /*machines*/, model::Config& /*cfg*/) { return {}; }

Status CheckInitForms(std::string_view /*machine*/, const authoring::RawFields& /*fields*/) { return {}; }

}  // namespace ot::load
