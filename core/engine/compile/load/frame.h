// Read frames of conditions and actions: which values an operation sees, from its authored
// `frame` key and the defaults of its kind.
#pragma once

#include <string_view>

#include "base/errors/status.h"
#include "core/engine/compile/load/lazy_text.h"
#include "core/engine/issue/lazy_path.h"
#include "core/engine/issue/rule.h"
#include "core/engine/model/provenance/config_path.h"
#include "core/engine/model/reads.h"

namespace ot::load {

struct ResolvedFrame {
  model::Reads Reads{};
  model::Frame Frame = model::Frame::kSnapshot;
  bool Declared = false;  // the author wrote a frame
};

// No frame written gives the defaults. "snapshot" or "live" set both reads to that frame and,
// on an operation that reads nothing from the store, warn I0914. Any other text is I0912,
// returned with the defaults beside it in `resolved`. `site` names the operation ("condition",
// "transition action", ...), made only for a problem.
Status ResolveFrame(std::string_view authored, model::Reads defaults, bool reads_store, issue::LazyPath at,
                    LazyText site, issue::Warnings& warnings, ResolvedFrame& resolved);

}  // namespace ot::load
