// The two readers behind Reader (internal); options arrive with their defaults applied.
#pragma once

#include <memory>

#include "core/engine/export/arrowexport/arrowexport.h"
#include "core/engine/export/arrowexport/plan.h"

namespace ot::arrowexport {

Result<std::unique_ptr<RecordReader>> NewMachineReader(const MachineRows& source, const ReaderOptions& options);
Result<std::unique_ptr<RecordReader>> NewEnvironmentReader(std::shared_ptr<const CellSource> source,
                                                           const ReaderOptions& options);

}  // namespace ot::arrowexport
