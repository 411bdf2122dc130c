// Config paths: structured addresses of scenario elements.
//
// Every diagnostic is raised at a config path: a list of (kind, name) segments used for
// lookups, plus a display text for people. Paths are values: each builder returns a new path
// and never changes the one it was called on.
//
// A compile extends paths for every element it meets and reports at few of them, so a path shares
// its parent's segments (a chain of immutable links, the last one held) and makes its display
// text only when asked. Extending makes one allocation; copying a path copies a pointer. Paths
// may be read from several threads at once: the display is published once, atomically.
//
//   auto path = ConfigPath::Machine("Parcel").State("Waiting").Event("dispatch").Action(2);
//   path.String();  // machine "Parcel".Waiting.dispatch.action[2]
//   path.Key();     // sm=Parcel|state=Waiting|event=dispatch|action=2
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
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
  // Out of line: inlined into every record that holds a path, the shared pointer's count
  // handling misleads g++ 12's uninitialised-use analysis of their neighbours.
  ConfigPath(const ConfigPath&);
  ConfigPath(ConfigPath&&) noexcept;
  ConfigPath& operator=(const ConfigPath&);
  ConfigPath& operator=(ConfigPath&&) noexcept;
  ~ConfigPath();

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

  // The display text; valid as long as this path or a copy of it lives.
  const std::string& String() const;
  // "kind=name" per segment joined by "|"; the empty path has the empty key.
  std::string Key() const;
  // The key of the first n segments.
  std::string KeyOfPrefix(size_t n) const;

  // Calls `visit(const PathSeg&)` for each segment, root first.
  template <typename Visit>
  void ForEachSegment(Visit&& visit) const {
    if (last_ != nullptr) VisitFrom(*last_, visit);
  }
  size_t size() const { return last_ == nullptr ? 0 : last_->depth; }
  bool empty() const { return size() == 0; }

 private:
  // One segment below its parent's link. The display is either given when the link is made
  // (`shown`) or derived from the parent's display and this segment's step on first use.
  struct Link {
    Link(std::shared_ptr<const Link> up, PathSeg segment, uint32_t count, const std::string* shown);
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    std::shared_ptr<const Link> parent;
    PathSeg seg;
    uint32_t depth;  // segments from the root through this link; 0 for a display-only link
    mutable std::atomic<const std::string*> display;  // owned; null until derived
  };

  template <typename Visit>
  static void VisitFrom(const Link& link, Visit& visit) {
    if (link.parent != nullptr) VisitFrom(*link.parent, visit);
    if (link.depth > (link.parent == nullptr ? 0u : link.parent->depth)) visit(link.seg);
  }
  // This path and one more segment, with its display derived from this path's.
  ConfigPath Extend(SegKind kind, std::string name) const;
  // This path and one more segment, showing `display`.
  ConfigPath ExtendShown(SegKind kind, std::string name, std::string_view display) const;
  static const std::string& DisplayOf(const Link& link);
  static void AppendStep(std::string& out, const PathSeg& seg);

  std::shared_ptr<const Link> last_;
};

}  // namespace ot::provenance
