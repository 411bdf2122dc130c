/*
 * Stores paths as a tree of numbered prefixes, so paths with a common beginning share its entries.
 * A walk starts at number 0, the empty path, and turns one segment at a time into a child number
 * through an open-addressing hash table. Readers give up when a child is missing; writers append
 * it. Prefixes are not removed or renumbered, so an id handed out stays valid while the map grows.
 * A prefix made on the way to a longer path stays unrecorded until a call names it.
 */
#include "core/engine/model/provenance/source_map.h"

#include <functional>

namespace ot::provenance {

// The empty path takes number 0 at once, so walks have a root to start from. The slot count must
// be a power of two because probes wrap with a mask.
SourceMap::SourceMap() : prefixes_(1), slots_(16, kNone) {}

size_t SourceMap::Hash(uint32_t parent, SegKind kind, std::string_view name) {
  size_t h = std::hash<std::string_view>{}(name);
  // Parent and kind are mixed in to spread equal names, such as the same event under many states.
  // A collision costs extra probes but no wrong answer, as Child compares all three parts.
  h ^= (static_cast<size_t>(parent) * 0x9E3779B97F4A7C15ULL) + static_cast<size_t>(kind) + (h << 6) + (h >> 2);
  return h;
}

uint32_t SourceMap::Child(uint32_t parent, SegKind kind, std::string_view name) const {
  const size_t mask = slots_.size() - 1;
  // The loop has no other bound than an empty slot, so the table must never fill up; ChildOrAdd
  // sees to that.
  for (size_t at = Hash(parent, kind, name) & mask;; at = (at + 1) & mask) {
    const uint32_t number = slots_[at];
    if (number == kNone) return kNone;
    const Prefix& p = prefixes_[number];
    if (p.Parent == parent && p.Kind == kind && NameOf(p) == name) return number;
  }
}

uint32_t SourceMap::Find(const ConfigPath& path) const {
  uint32_t number = 0;
  path.ForEachSegment([&](const PathSeg& seg) {
    // Once a segment is missing, number stays kNone for the rest of the path, since kNone is no
    // parent to search under.
    if (number != kNone) number = Child(number, seg.kind, seg.name);
  });
  return number;
}

void SourceMap::Grow() {
  slots_.assign(slots_.size() * 2, kNone);
  const size_t mask = slots_.size() - 1;
  // Starts at 1 because the empty path is nobody's child and has no slot. Names are known to be
  // distinct here, so the first free slot will do without comparing.
  for (uint32_t number = 1; number < prefixes_.size(); ++number) {
    const Prefix& p = prefixes_[number];
    size_t at = Hash(p.Parent, p.Kind, NameOf(p)) & mask;
    while (slots_[at] != kNone) at = (at + 1) & mask;
    slots_[at] = number;
  }
}

uint32_t SourceMap::ChildOrAdd(uint32_t parent, SegKind kind, std::string_view name) {
  if (const uint32_t child = Child(parent, kind, name); child != kNone) return child;
  // Kept at most half full, so a probe ends quickly.
  if ((prefixes_.size() + 1) * 2 > slots_.size()) Grow();
  // NameAt is the length of names_ before the name is appended, so the prefix must be built first.
  Prefix added{.Parent = parent,
               .Kind = kind,
               .Recorded = false,
               .NameAt = static_cast<uint32_t>(names_.size()),
               .NameSize = static_cast<uint32_t>(name.size()),
               .Pos = {}};
  names_ += name;
  const uint32_t next = static_cast<uint32_t>(prefixes_.size());
  prefixes_.push_back(std::move(added));
  // The mask and slot are worked out after Grow, which may have changed the table size: with 16
  // slots and 8 prefixes, (8 + 1) * 2 = 18 exceeds 16 and the table doubles to 32.
  const size_t mask = slots_.size() - 1;
  size_t at = Hash(parent, kind, name) & mask;
  while (slots_[at] != kNone) at = (at + 1) & mask;
  slots_[at] = next;
  return next;
}

uint32_t SourceMap::FindOrAdd(const ConfigPath& path) {
  uint32_t number = 0;
  path.ForEachSegment([&](const PathSeg& seg) { number = ChildOrAdd(number, seg.kind, seg.name); });
  // Marks just the last prefix; the ones added on the way stay out of entries().
  prefixes_[number].Recorded = true;
  return number;
}

Position SourceMap::Lookup(const ConfigPath& path) const {
  // The numbers of the path's recorded prefixes, shortest first; the deepest known position wins.
  Position found;
  uint32_t number = 0;
  path.ForEachSegment([&](const PathSeg& seg) {
    if (number == kNone) return;
    number = Child(number, seg.kind, seg.name);
    if (number == kNone) return;
    const Prefix& p = prefixes_[number];
    if (p.Recorded && p.Pos.Line > 0) found = p.Pos;
  });
  return found;
}

Position SourceMap::ExactLookup(const ConfigPath& path) const {
  // The empty path answers the zero position here, even if number 0 was recorded.
  const uint32_t number = path.empty() ? kNone : Find(path);
  if (number == kNone || !prefixes_[number].Recorded) return {};
  return prefixes_[number].Pos;
}

void SourceMap::Set(const ConfigPath& path, Position pos) { Record(path, pos); }

SourceMap::PathId SourceMap::Record(const ConfigPath& path, Position pos) {
  const uint32_t number = FindOrAdd(path);
  prefixes_[number].Pos = pos;
  return PathId{number};
}

void SourceMap::SetChild(const ConfigPath& parent, SegKind kind, std::string_view name, Position pos) {
  uint32_t number = 0;
  // Walks with ChildOrAdd rather than FindOrAdd, which would mark the parent as recorded too.
  parent.ForEachSegment([&](const PathSeg& seg) { number = ChildOrAdd(number, seg.kind, seg.name); });
  SetChild(PathId{number}, kind, name, pos);
}

void SourceMap::SetChild(PathId parent, SegKind kind, std::string_view name, Position pos) {
  RecordChild(parent, kind, name, pos);
}

SourceMap::PathId SourceMap::RecordChild(PathId parent, SegKind kind, std::string_view name, Position pos) {
  // The id is used unchecked as an index, so it must come from this same map.
  const uint32_t number = ChildOrAdd(parent.Number, kind, name);
  prefixes_[number].Recorded = true;
  prefixes_[number].Pos = pos;
  return PathId{number};
}

SourceMap::PathId SourceMap::ChildPath(PathId parent, SegKind kind, std::string_view name) {
  return PathId{ChildOrAdd(parent.Number, kind, name)};
}

void SourceMap::SetAuthored(const ConfigPath& path, std::string text) { authored_[FindOrAdd(path)] = std::move(text); }

std::optional<std::string> SourceMap::Authored(const ConfigPath& path) const {
  const uint32_t number = Find(path);
  if (number == kNone) return std::nullopt;
  const auto text = authored_.find(number);
  if (text == authored_.end() || text->second.empty()) return std::nullopt;
  return text->second;
}

std::map<std::string, SourceEntry> SourceMap::entries() const {
  // Each prefix's key extends its parent's, and parents come first.
  std::vector<std::string> keys(prefixes_.size());
  std::map<std::string, SourceEntry> out;
  for (uint32_t number = 0; number < prefixes_.size(); ++number) {
    const Prefix& p = prefixes_[number];
    if (number > 0) {
      const std::string& parent = keys[p.Parent];
      keys[number] = parent + (parent.empty() ? "" : "|") + std::string(String(p.Kind)) + "=" + std::string(NameOf(p));
    }
    // Skipped only after its key is built, because recorded children further on extend that key:
    // sm=M may be unrecorded while sm=M|state=S is listed.
    if (!p.Recorded) continue;
    const auto text = authored_.find(number);
    out.emplace(keys[number], SourceEntry{.Pos = p.Pos, .Authored = text == authored_.end() ? "" : text->second});
  }
  return out;
}

}  // namespace ot::provenance
