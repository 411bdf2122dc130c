// The message vocabulary of a compile: names get their positions in the order they are first met,
// by emit sites and handler groups alike.
#pragma once

#include <string_view>

#include "core/engine/model/index.h"

namespace ot::model {
struct Config;
}  // namespace ot::model

namespace ot::load {

// The position of `name` in cfg.MessageNames. A new name is appended, indexed, and given an
// empty payload schema at the same position.
model::MessageIdx RegisterMessageName(model::Config& cfg, std::string_view name);

}  // namespace ot::load
