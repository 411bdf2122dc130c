// Config paths: structured addresses of scenario elements.
//
// Every diagnostic is raised at a config path: a list of (kind, name) segments used for
// lookups, plus a display text for people. Paths are values: each builder returns a new path
// and never changes the one it was called on.
//
//   auto path = ConfigPath::Machine("Parcel").State("Waiting").Event("dispatch").Action(2);
//   path.String();  // machine "Parcel".Waiting.dispatch.action[2]
//   path.Key();     // sm=Parcel|state=Waiting|event=dispatch|action=2
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ot::provenance {

// The kind of one path segment. The numbers are stable: they name segments in path keys.
enum class SegKind : uint8_t {
  kSm = 0,
  kState = 1,
  kEvent = 2,
  kField = 3,
  kReference = 4,
  kTaxonomy = 5,
  kCatalog = 6,
  kProbRow = 7,
  kAction = 8,
  kMessage = 9,
  kHandler = 10,
  kCondition = 11,
  kWhere = 12,
  kValue = 13,
  kPayload = 14,
  kSpawnField = 15,
  kDwell = 16,
  kEnvironment = 17,
  kLayer = 18,
  kMap = 19,
  kLegend = 20,
  kGrid = 21,
  kProperty = 22,
  kRule = 23,
};

// The kind's name as written in path keys ("sm", "state", ...); "?" for a number above 23.
std::string_view String(SegKind kind);

struct PathSeg {
  SegKind kind;
  std::string name;
  bool operator==(const PathSeg&) const = default;
};

class ConfigPath {
 public:
  // The empty path: no segments, empty display.
  ConfigPath() = default;

  // Roots.
  static ConfigPath Machine(std::string_view name);
  static ConfigPath Taxonomy(std::string_view name);
  static ConfigPath Catalog(std::string_view name);
  static ConfigPath Environment();

  // Extensions: each appends segments to a copy and extends (or replaces) the display.
  ConfigPath State(std::string_view name) const;
  ConfigPath Event(std::string_view name) const;
  ConfigPath Message(std::string_view name) const;
  ConfigPath Handler(std::string_view name) const;
  ConfigPath Property(std::string_view name) const;
  ConfigPath Field(std::string_view name, std::string_view display) const;
  ConfigPath Reference(std::string_view name, std::string_view display) const;
  ConfigPath ProbRow(int i) const;
  ConfigPath Action(int i) const;
  ConfigPath Condition(int i) const;
  ConfigPath Where(int i) const;
  ConfigPath Value() const;
  ConfigPath Payload(std::string_view key) const;
  ConfigPath SpawnField(std::string_view name) const;
  ConfigPath Dwell(std::string_view param) const;
  ConfigPath Layer(std::string_view name) const;
  ConfigPath Rule(int i) const;
  ConfigPath Map() const;
  // `ch` is one character of a map legend (a UTF-8 sequence).
  ConfigPath Legend(std::string_view ch) const;
  ConfigPath Grid(int row) const;
  // Same segments, another display.
  ConfigPath Detail(std::string_view display) const;

  // The display text.
  const std::string& String() const { return display_; }
  // "kind=name" per segment joined by "|"; the empty path has the empty key.
  std::string Key() const;
  // The key of the first n segments.
  std::string KeyOfPrefix(size_t n) const;

  const std::vector<PathSeg>& segments() const { return segs_; }
  bool empty() const { return segs_.empty(); }

 private:
  ConfigPath Extend(std::initializer_list<PathSeg> segs, std::string display) const;

  std::vector<PathSeg> segs_;
  std::string display_;
};

}  // namespace ot::provenance
