// Reference paths: self.<slot>...<slot>.<terminal>, read through the reference slots of an
// entity and of the entities they lead to.
//
//   IsPath("self.home.balance");                        // true
//   IsPath("self.balance");                             // false: two parts are an own field
//   ParsePath("self.home.balance", walker, cfg, at);    // one hop {slot 0, machine 1}, the field
//   ParsePath("self.home.keeper", walker, cfg, at);     // ends on Home's slot keeper: RefSlotIdx
//   ParsePath("self.nope.x", walker, cfg, at).error();  // G0730 naming "nope" and "Walker"
//
// Pure; reads the machines and config only.
#pragma once

#include <optional>
#include <string_view>

#include "base/errors/error.h"
#include "core/engine/model/config.h"
#include "core/engine/model/index.h"
#include "core/engine/model/machine.h"
#include "core/engine/model/path.h"
#include "core/engine/model/provenance/config_path.h"

namespace ot::calc {

// Longer than four characters, begins with "self." and splits at dots into more than two parts.
bool IsPath(std::string_view name);

// The field of `name` on `machine`: through its FieldIndex, or by a walk of Fields when the
// machine has no index. nullopt when it declares none.
std::optional<model::FieldIdx> FindField(const model::StateMachine& machine, std::string_view name);

// Resolves `text` starting at `machine`. Every part between "self" and the terminal is a
// reference slot (collections do not count); the terminal is a field of the last machine
// (FieldIdx and ValueType set, RefSlotIdx -1) or else one of its reference slots (RefSlotIdx
// set, FieldIdx -1). Failures are Violations at `at`: G0729 (fewer than three parts, or not
// starting with exactly "self"), G0730 (no such slot), G0731 (the slot's machine is
// unresolved), G0732 (the terminal is neither field nor slot).
Result<model::PathExpr> ParsePath(std::string_view text, const model::StateMachine& machine,
                                  const model::Config& config, const provenance::ConfigPath& at);

}  // namespace ot::calc
