/*
 * Turns a line and column into a byte offset, scanning the text for line starts on each call.
 */
#include "core/engine/compile/load/source.h"

#include "core/engine/compile/sourcewalk/line_col.h"

namespace ot::load {

SourceBuffer::Cursor SourceBuffer::CursorAt(provenance::Position pos) const {
  const std::vector<size_t> starts = sourcewalk::LineStarts(bytes_);
  return Cursor{pos, sourcewalk::LineColToByte(bytes_, starts, pos.Line, pos.Col)};
}

}  // namespace ot::load
