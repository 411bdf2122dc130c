// Instance filters compiled into matchers over the live entity store: the path of a run whose
// entities are in memory. The checks and bounds are filter_resolve.h's, so the store and the
// dataset refuse alike; all text work happens here, once, so a match is integer reads.
//
//   OT_ASSIGN_OR_RETURN(auto f, compileFilters(cfg, "Account", filters, registry));
//   frame.ForEach("Account", [&](auto h, auto v) { if (f.matchesState(frame.State(h)->Name)
//                                                       && f.matchesFields(frame, v)) ... });
//
// Used under the experiment's read lock; the compiled filters are plain values.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "core/engine/model/config.h"
#include "core/engine/model/dimension.h"
#include "core/engine/store/frame.h"
#include "core/experiment/filters.h"

namespace ot::experiment {

using stateMatcher = std::function<bool(std::string_view state)>;
using fieldMatcher = std::function<bool(const store::Frame& frame, const store::ArchetypeView& view)>;

struct compiledFilters {
  stateMatcher state{};  // absent: every state
  std::vector<fieldMatcher> fields{};

  bool matchesState(std::string_view s) const { return !state || state(s); }
  bool matchesFields(const store::Frame& frame, const store::ArchetypeView& view) const {
    for (const fieldMatcher& m : fields) {
      if (!m(frame, view)) return false;
    }
    return true;
  }
};

// `dims` is the machine's dimension registry in the live store, or null.
Result<compiledFilters> compileFilters(const model::Config& cfg, std::string_view machine,
                                       const InstanceFilters& filters, const model::DimensionRegistry* dims);

}  // namespace ot::experiment
