// Positions in scenario text and the map from config paths to them.
//
// The source walk records where each addressed element was written; later, any path resolves
// to a line and column, falling back to the nearest recorded ancestor:
//
//   SourceMap map;
//   map.Set(ConfigPath::Machine("Parcel"), {3, 3});
//   map.Lookup(ConfigPath::Machine("Parcel").State("Waiting"));  // {3, 3}
//
// A source map is filled by one compile on one thread and only read once the compile returns;
// it is not safe for concurrent writing.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/model/provenance/config_path.h"

namespace ot::provenance {

// A 1-based line and column (the column counted in characters); the zero value means unknown.
struct Position {
  int Line = 0;
  int Col = 0;
  bool Known() const { return Line > 0; }
  bool operator==(const Position&) const = default;
};

struct SourceEntry {
  Position Pos;
  std::string Authored;  // the value as written, where the compile rewrote it
};

// Paths are kept as a tree of their segments, each distinct prefix once with a compact number,
// found through a hash of (parent number, kind, name); recording a path builds no key text.
class SourceMap {
 public:
  // A path recorded in this map, to record children under without finding the path again. The
  // default names the empty path.
  struct PathId {
    uint32_t Number = 0;
  };

  SourceMap();

  // The recorded position of the path or of its nearest recorded ancestor; entries recorded
  // with an unknown position are skipped. The zero position when nothing is recorded.
  Position Lookup(const ConfigPath& path) const;
  // The position recorded for exactly this path, without falling back to an ancestor; the zero
  // position when the path itself was not recorded with a known position.
  Position ExactLookup(const ConfigPath& path) const;
  // Records the position, keeping any authored text already recorded for the same segments.
  void Set(const ConfigPath& path, Position pos);
  // Set, returning the path's id.
  PathId Record(const ConfigPath& path, Position pos);
  // Set of `parent` extended by one segment, without building that path: the source walk records
  // every action, condition and row this way.
  void SetChild(const ConfigPath& parent, SegKind kind, std::string_view name, Position pos);
  // The same under a path that was recorded in this map.
  void SetChild(PathId parent, SegKind kind, std::string_view name, Position pos);
  // SetChild under a recorded path, returning the child's id.
  PathId RecordChild(PathId parent, SegKind kind, std::string_view name, Position pos);
  // The id of `parent` extended by one segment, without recording that path: a step between
  // recorded paths (a map's "grid" before its rows).
  PathId ChildPath(PathId parent, SegKind kind, std::string_view name);
  // Records the authored text, keeping any position already recorded for the same segments.
  void SetAuthored(const ConfigPath& path, std::string text);
  // The authored text of exactly this path; nullopt when none or empty.
  std::optional<std::string> Authored(const ConfigPath& path) const;

  // The recorded entries by path key (ConfigPath::Key), in key order; made on each call.
  std::map<std::string, SourceEntry> entries() const;

 private:
  static constexpr uint32_t kNone = UINT32_MAX;

  // One distinct path prefix; number 0 is the empty path. Few entries have an authored text,
  // so those live apart (authored_) and a prefix stays small.
  struct Prefix {
    uint32_t Parent = kNone;
    SegKind Kind = SegKind::kSm;
    bool Recorded = false;  // Set or SetAuthored named exactly this path
    uint32_t NameAt = 0;    // the last segment's name, in names_
    uint32_t NameSize = 0;
    Position Pos;
  };

  // The number of `path`'s entry, or kNone when it was never recorded.
  uint32_t Find(const ConfigPath& path) const;
  // The number of `path`'s entry, added (with its prefixes) when missing.
  uint32_t FindOrAdd(const ConfigPath& path);
  // The number of `parent`'s child (kind, name), added when it is new; marks nothing recorded.
  uint32_t ChildOrAdd(uint32_t parent, SegKind kind, std::string_view name);
  uint32_t Child(uint32_t parent, SegKind kind, std::string_view name) const;
  std::string_view NameOf(const Prefix& prefix) const {
    return std::string_view(names_).substr(prefix.NameAt, prefix.NameSize);
  }
  static size_t Hash(uint32_t parent, SegKind kind, std::string_view name);
  void Grow();

  // In chunks rather than one array: a scenario of n keys holds about n prefixes, and an array
  // grown by doubling would hold up to twice that, plus both copies while it moves.
  std::deque<Prefix> prefixes_;
  std::string names_;                         // every prefix's last name, back to back
  std::vector<uint32_t> slots_;               // open addressing over prefixes_ (kNone: empty); a power of two
  std::map<uint32_t, std::string> authored_;  // by prefix number
};

}  // namespace ot::provenance
