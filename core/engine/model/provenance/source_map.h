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

#include <map>
#include <optional>
#include <string>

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

class SourceMap {
 public:
  // The recorded position of the path or of its nearest recorded ancestor; entries recorded
  // with an unknown position are skipped. The zero position when nothing is recorded.
  Position Lookup(const ConfigPath& path) const;
  // Records the position, keeping any authored text already recorded for the same key.
  void Set(const ConfigPath& path, Position pos);
  // Records the authored text, keeping any position already recorded for the same key.
  void SetAuthored(const ConfigPath& path, std::string text);
  // The authored text of exactly this path; nullopt when none or empty.
  std::optional<std::string> Authored(const ConfigPath& path) const;

  // Entries by path key, in key order.
  const std::map<std::string, SourceEntry>& entries() const { return entries_; }

 private:
  std::map<std::string, SourceEntry> entries_;
};

}  // namespace ot::provenance
