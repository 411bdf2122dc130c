// The columns of the event log and the decision log, as the dataset declares its tables from
// them: the model's lists, under the runtime's names.
//
//   for (const model::LogColumn& c : runtime::EventLogColumns()) declare(c.Name, c.Type, c.NotNull);
#pragma once

#include "core/engine/model/logs.h"

namespace ot::runtime {

using model::DecisionLogColumns;
using model::EventLogColumns;
using model::LogColumn;

}  // namespace ot::runtime
