// The entry point: defaults, then the reader for the kind of source.
#include <memory>
#include <variant>

#include "core/engine/export/arrowexport/readers.h"

namespace ot::arrowexport {
namespace {

ReaderOptions WithDefaults(ReaderOptions options) {
  // A chunk of zero would leave start_ in place in Next(), giving empty batches without end, so
  // anything below 1 takes the default.
  if (options.Chunk <= 0) options.Chunk = kDefaultChunk;
  if (options.TurnColumn.empty()) options.TurnColumn = "turn";
  return options;
}

}  // namespace

Result<std::unique_ptr<RecordReader>> Reader(TableSource source, ReaderOptions options) {
  // Defaults come first because both readers use Chunk as it is.
  options = WithDefaults(std::move(options));
  if (const auto* rows = std::get_if<MachineRows>(&source)) return NewMachineReader(*rows, options);
  if (auto* cells = std::get_if<EnvironmentCells>(&source))
    return NewEnvironmentReader(std::move(cells->Cells), options);
  // Only edges remain here, and they share the cells' reader.
  return NewEnvironmentReader(std::move(std::get<EnvironmentEdges>(source).Edges), options);
}

}  // namespace ot::arrowexport
