// How a decoded YAML scalar maps onto the bytes it was written with.
//
// Editors work on the decoded value of a scalar (quotes removed, escapes resolved, lines
// folded) but carets and highlights live in the file. A `ScalarSource` translates both ways:
//
//   ScalarSource src = ...;                 // filled by the source walk
//   src.OffsetAt(caret_byte);               // offset in the decoded value under the caret
//   src.Range(3, 7);                        // file bytes that decoded bytes [3, 7) came from
//
// All offsets are byte offsets: decoded offsets into the value, raw offsets into the text.
// Plain values; thread-safe for concurrent reads.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace ot::provenance {

// One piece of a scalar: value bytes [From, To) were written as text bytes [RawFrom, RawTo).
// An atomic piece (an escape sequence, a doubled single quote, an escaped line break) stands
// as a whole for every offset inside it; a piece may be empty in the value and still cover
// text bytes.
struct ScalarSpan {
  int64_t From = 0;
  int64_t To = 0;
  int64_t RawFrom = 0;
  int64_t RawTo = 0;
  bool Atomic = false;
  bool operator==(const ScalarSpan&) const = default;
};

// A start and end byte offset in the text (end exclusive).
struct RawRange {
  int64_t Start = 0;
  int64_t End = 0;
  bool operator==(const RawRange&) const = default;
};

struct ScalarSource {
  int64_t From = 0;    // where the scalar's content starts in the text
  int64_t To = 0;      // where it ends (exclusive)
  int64_t Length = 0;  // length of the decoded value
  // The pieces in order, covering the whole value. Absent when the value is a plain copy of
  // the text bytes [From, From + Length).
  std::optional<std::vector<ScalarSpan>> Spans;

  // The decoded offset that text byte `raw` stands for; nullopt when raw lies outside
  // [From, To]. Inside an atomic or stretched piece every byte but its end answers the piece's
  // start and its end answers the piece's end; a byte between pieces answers the start of the
  // next one, and a byte after every piece answers Length.
  std::optional<int64_t> OffsetAt(int64_t raw) const;

  // The text bytes that decoded bytes [from, to) came from; nullopt when from < 0, to < from
  // or to > Length. Atomic and stretched pieces are taken whole. An empty range maps to a
  // single point (Start == End). An end that falls in no piece stays at To.
  std::optional<RawRange> Range(int64_t from, int64_t to) const;

  bool operator==(const ScalarSource&) const = default;
};

}  // namespace ot::provenance
