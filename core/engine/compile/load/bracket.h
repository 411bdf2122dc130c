// Bracket expressions: the member of a field family that a value names at run time.
//
//   field: stock[self.product]      the member named by the entity's own field `product`
//   field: stock[payload.product]   ... by the handled message's payload key (handlers only)
//   field: stock[sender.product]    ... by the sender's field (handlers only)
#pragma once

#include <string_view>

#include "base/errors/error.h"
#include "core/engine/model/machine.h"
#include "core/engine/model/path.h"
#include "core/engine/model/provenance/config_path.h"

namespace ot::load {

// The family and source of `text` (a bracket field) on `machine`. `site` is "actions" or
// "conditions", for the message refusing a payload or sender source outside a handler.
// Violations at `at`: J1016 (no such family), J1017 (no prefix.key), J1018 (unknown self
// field), J1019 (self field of another catalog), D0404, J1020 (unknown prefix).
Result<model::BracketExpr> ParseBracketExpr(const provenance::ConfigPath& at, std::string_view text,
                                            const model::StateMachine& machine, bool handler, std::string_view site);

}  // namespace ot::load
