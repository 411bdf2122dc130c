// Buffers with a caret mark for the tests: "‸" is removed and becomes a cursor.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/engine/compile/load/source.h"
#include "core/engine/model/provenance/source_map.h"

namespace ot::assist {

inline constexpr std::string_view kCaret = "‸";

struct MarkedBuffer {
  load::SourceBuffer Buffer;
  load::SourceBuffer::Cursor Cursor;
};

// The text without its one caret mark, and the cursor where the mark stood: 1-based line, the
// column in characters and the byte offset.
inline MarkedBuffer Marked(std::string text, std::string dir = "") {
  const size_t at = text.find(kCaret);
  EXPECT_NE(at, std::string::npos) << "no caret in the text";
  if (at == std::string::npos) return {};
  text.erase(at, kCaret.size());
  provenance::Position pos{1, 1};
  for (size_t i = 0; i < at; ++i) {
    if (text[i] == '\n') {
      ++pos.Line;
      pos.Col = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++pos.Col;
    }
  }
  MarkedBuffer out{load::NewSourceBuffer(std::move(text), std::move(dir)), {}};
  out.Cursor = {pos, at};
  return out;
}

}  // namespace ot::assist
