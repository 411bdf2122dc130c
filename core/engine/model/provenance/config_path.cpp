#include "core/engine/model/provenance/config_path.h"

#include <algorithm>

#include "base/gofmt/gofmt.h"

namespace ot::provenance {

std::string_view String(SegKind kind) {
  static constexpr std::string_view kNames[] = {
      "sm",     "state",       "event",   "field",     "reference", "taxonomy", "catalog",  "probrow",
      "action", "message",     "handler", "condition", "where",     "value",    "payload",  "spawn_field",
      "dwell",  "environment", "layer",   "map",       "legend",    "grid",     "property", "rule"};
  auto i = static_cast<size_t>(kind);
  return i < std::size(kNames) ? kNames[i] : "?";
}

namespace {

std::string Index(int i) { return std::to_string(i); }

// The display text of a longer path, sized once: appending piece by piece grew it up to three
// times for every element of a compile.
std::string Joined(std::string_view a, std::string_view b, std::string_view c, std::string_view d = {}) {
  std::string out;
  out.reserve(a.size() + b.size() + c.size() + d.size());
  out.append(a).append(b).append(c).append(d);
  return out;
}

}  // namespace

ConfigPath ConfigPath::Extend(std::initializer_list<PathSeg> segs, std::string display) const {
  ConfigPath out;
  out.segs_.reserve(segs_.size() + segs.size());
  out.segs_ = segs_;
  out.segs_.insert(out.segs_.end(), segs.begin(), segs.end());
  out.display_ = std::move(display);
  return out;
}

ConfigPath ConfigPath::Machine(std::string_view name) {
  return ConfigPath().Extend({{SegKind::kSm, std::string(name)}}, "machine " + gofmt::Quote(name));
}
ConfigPath ConfigPath::Taxonomy(std::string_view name) {
  return ConfigPath().Extend({{SegKind::kTaxonomy, std::string(name)}}, "taxonomy " + gofmt::Quote(name));
}
ConfigPath ConfigPath::Catalog(std::string_view name) {
  return ConfigPath().Extend({{SegKind::kCatalog, std::string(name)}}, "catalog " + gofmt::Quote(name));
}
ConfigPath ConfigPath::Environment() { return ConfigPath().Extend({{SegKind::kEnvironment, ""}}, "environment"); }

ConfigPath ConfigPath::State(std::string_view name) const {
  return Extend({{SegKind::kState, std::string(name)}}, Joined(display_, ".", name));
}
ConfigPath ConfigPath::Event(std::string_view name) const {
  return Extend({{SegKind::kEvent, std::string(name)}}, Joined(display_, ".", name));
}
ConfigPath ConfigPath::Message(std::string_view name) const {
  return Extend({{SegKind::kMessage, std::string(name)}}, Joined(display_, ".", name));
}
ConfigPath ConfigPath::Handler(std::string_view name) const {
  return Extend({{SegKind::kHandler, std::string(name)}}, Joined(display_, ".", name));
}
ConfigPath ConfigPath::Property(std::string_view name) const {
  return Extend({{SegKind::kProperty, std::string(name)}}, Joined(display_, ".", name));
}
ConfigPath ConfigPath::Field(std::string_view name, std::string_view display) const {
  return Extend({{SegKind::kField, std::string(name)}}, std::string(display));
}
ConfigPath ConfigPath::Reference(std::string_view name, std::string_view display) const {
  return Extend({{SegKind::kReference, std::string(name)}}, std::string(display));
}
ConfigPath ConfigPath::ProbRow(int i) const {
  return Extend({{SegKind::kProbRow, Index(i)}}, Joined(display_, ".probabilities[", Index(i), "]"));
}
ConfigPath ConfigPath::Action(int i) const {
  return Extend({{SegKind::kAction, Index(i)}}, Joined(display_, ".action[", Index(i), "]"));
}
ConfigPath ConfigPath::Condition(int i) const {
  return Extend({{SegKind::kCondition, Index(i)}}, Joined(display_, ".condition[", Index(i), "]"));
}
ConfigPath ConfigPath::Where(int i) const {
  return Extend({{SegKind::kWhere, Index(i)}}, Joined(display_, ".where[", Index(i), "]"));
}
ConfigPath ConfigPath::Value() const { return Extend({{SegKind::kValue, ""}}, Joined(display_, ".value", "")); }
ConfigPath ConfigPath::Payload(std::string_view key) const {
  return Extend({{SegKind::kPayload, std::string(key)}}, Joined(display_, ".payload.", key));
}
ConfigPath ConfigPath::SpawnField(std::string_view name) const {
  return Extend({{SegKind::kSpawnField, std::string(name)}}, Joined(display_, ".fields.", name));
}
ConfigPath ConfigPath::Dwell(std::string_view param) const {
  return Extend({{SegKind::kDwell, std::string(param)}}, Joined(display_, ".dwell.", param));
}
ConfigPath ConfigPath::Layer(std::string_view name) const {
  return Extend({{SegKind::kProperty, "layers"}, {SegKind::kLayer, std::string(name)}},
                Joined(display_, ".layers.", name));
}
ConfigPath ConfigPath::Rule(int i) const {
  return Extend({{SegKind::kProperty, "rules"}, {SegKind::kRule, Index(i)}},
                Joined(display_, ".rules[", Index(i), "]"));
}
ConfigPath ConfigPath::Map() const { return Extend({{SegKind::kMap, ""}}, Joined(display_, ".map", "")); }
ConfigPath ConfigPath::Legend(std::string_view ch) const {
  return Extend({{SegKind::kProperty, "legend"}, {SegKind::kLegend, std::string(ch)}},
                Joined(display_, ".legend.", gofmt::Quote(ch)));
}
ConfigPath ConfigPath::Grid(int row) const {
  return Extend({{SegKind::kProperty, "grid"}, {SegKind::kGrid, Index(row)}},
                Joined(display_, ".grid[", Index(row), "]"));
}
ConfigPath ConfigPath::Detail(std::string_view display) const { return Extend({}, std::string(display)); }

std::string ConfigPath::Key() const { return KeyOfPrefix(segs_.size()); }

std::string ConfigPath::KeyOfPrefix(size_t n) const {
  n = std::min(n, segs_.size());
  size_t size = 0;
  for (size_t i = 0; i < n; ++i) size += provenance::String(segs_[i].kind).size() + segs_[i].name.size() + 2;
  std::string key;
  key.reserve(size);  // one allocation, where appending would grow the key several times
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) key += '|';
    key += provenance::String(segs_[i].kind);
    key += '=';
    key += segs_[i].name;
  }
  return key;
}

}  // namespace ot::provenance
