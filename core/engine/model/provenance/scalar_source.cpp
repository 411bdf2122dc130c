/*
 * Translates between decoded and raw offsets by walking the pieces in order, counting byte by byte
 * in plain pieces and snapping to the edges of the others.
 */
#include "core/engine/model/provenance/scalar_source.h"

namespace ot::provenance {
namespace {

bool OneToOne(const ScalarSpan& s) { return s.To - s.From == s.RawTo - s.RawFrom; }

}  // namespace

std::optional<int64_t> ScalarSource::OffsetAt(int64_t raw) const {
  if (raw < From || raw > To) return std::nullopt;
  if (!Spans) return raw - From;
  for (const ScalarSpan& s : *Spans) {
    if (s.RawTo < raw) continue;
    if (raw < s.RawFrom) return s.From;
    if (!s.Atomic && OneToOne(s)) return s.From + (raw - s.RawFrom);
    if (raw == s.RawTo) return s.To;
    return s.From;
  }
  return Length;
}

std::optional<RawRange> ScalarSource::Range(int64_t from, int64_t to) const {
  if (from < 0 || to < from || to > Length) return std::nullopt;
  if (!Spans) return RawRange{from + From, to + From};
  int64_t start = To;
  int64_t end = To;
  for (const ScalarSpan& s : *Spans) {
    const bool whole = s.Atomic || !OneToOne(s);
    if (s.From <= from && from < s.To) start = whole ? s.RawFrom : s.RawFrom + (from - s.From);
    if (s.From < to && to <= s.To) end = whole ? s.RawTo : s.RawTo - (s.To - to);
  }
  // An empty range must not use end, which may come from the piece before: with pieces [0, 1) at
  // 7..8 and [1, 2) at 13..14, Range(1, 1) finds start 13 but end 8.
  return RawRange{start, from == to ? start : end};
}

}  // namespace ot::provenance
