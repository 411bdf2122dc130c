/*
 * Builds paths as chains of shared immutable links and turns them into display texts and keys. The
 * builders go through Extend, which leaves the display to be derived later, or ExtendShown, which
 * fixes it at once; Detail makes its link itself. String() hands the last link to DisplayOf, which
 * joins the steps written by AppendStep below the nearest known display and publishes the result
 * in that link. Keys ignore displays: KeyOfPrefix reads only the segments, from the root down. The
 * one thing that changes in a link after construction is its display pointer, from null to its
 * final text.
 */
#include "core/engine/model/provenance/config_path.h"

#include <algorithm>

#include "base/printfmt/printfmt.h"

namespace ot::provenance {

std::string_view String(SegKind kind) {
  // Indexed by the enum's number, so the order must follow SegKind: kProbRow is 7 and finds
  // "probrow". A new kind needs its name at the matching position.
  static constexpr std::string_view kNames[] = {
      "sm",     "state",       "event",   "field",     "reference", "taxonomy", "catalog",  "probrow",
      "action", "message",     "handler", "condition", "where",     "value",    "payload",  "spawn_field",
      "dwell",  "environment", "layer",   "map",       "legend",    "grid",     "property", "rule"};
  auto i = static_cast<size_t>(kind);
  return i < std::size(kNames) ? kNames[i] : "?";
}

namespace {

std::string Index(int i) { return std::to_string(i); }

}  // namespace

ConfigPath::ConfigPath(const ConfigPath&) = default;
ConfigPath::ConfigPath(ConfigPath&&) noexcept = default;
ConfigPath& ConfigPath::operator=(const ConfigPath&) = default;
ConfigPath& ConfigPath::operator=(ConfigPath&&) noexcept = default;
ConfigPath::~ConfigPath() = default;

ConfigPath::Link::Link(std::shared_ptr<const Link> up, PathSeg segment, uint32_t count, const std::string* shown)
    : parent(std::move(up)), seg(std::move(segment)), depth(count), display(shown) {}

// The link owns its display, whether it was given at construction or published later by DisplayOf,
// so both must come from new.
ConfigPath::Link::~Link() { delete display.load(std::memory_order_acquire); }

// The new link holds a copy of last_, which keeps the parent chain alive after this path is gone
// and lets several extensions share it. The null display marks the text as still to be derived.
ConfigPath ConfigPath::Extend(SegKind kind, std::string name) const {
  ConfigPath out;
  out.last_ = std::make_shared<const Link>(last_, PathSeg{kind, std::move(name)}, static_cast<uint32_t>(size() + 1),
                                           nullptr);
  return out;
}

ConfigPath ConfigPath::ExtendShown(SegKind kind, std::string name, std::string_view display) const {
  ConfigPath out;
  // The count comes from the parent's depth, so size() needs no walk and VisitFrom can tell a real
  // segment from a display-only link.
  out.last_ = std::make_shared<const Link>(last_, PathSeg{kind, std::move(name)}, static_cast<uint32_t>(size() + 1),
                                           new std::string(display));
  return out;
}

// The step a segment adds to its parent's display. The two-segment extensions (layers, rules,
// legend, grid) show as their property's step followed by their own.
void ConfigPath::AppendStep(std::string& out, const PathSeg& seg) {
  switch (seg.kind) {
    // Root kinds write no leading dot because they start the text; most other steps bring their
    // own separator, so plain concatenation gives machine "Parcel".Waiting.
    case SegKind::kSm:
      out.append("machine ").append(printfmt::Quote(seg.name));
      return;
    case SegKind::kTaxonomy:
      out.append("taxonomy ").append(printfmt::Quote(seg.name));
      return;
    case SegKind::kCatalog:
      out.append("catalog ").append(printfmt::Quote(seg.name));
      return;
    case SegKind::kEnvironment:
      out += "environment";
      return;
    case SegKind::kState:
    case SegKind::kEvent:
    case SegKind::kMessage:
    case SegKind::kHandler:
    case SegKind::kProperty:
    case SegKind::kLayer:
      out.append(".").append(seg.name);
      return;
    case SegKind::kProbRow:
      out.append(".probabilities[").append(seg.name).append("]");
      return;
    case SegKind::kAction:
      out.append(".action[").append(seg.name).append("]");
      return;
    case SegKind::kCondition:
      out.append(".condition[").append(seg.name).append("]");
      return;
    case SegKind::kWhere:
      out.append(".where[").append(seg.name).append("]");
      return;
    case SegKind::kRule:
    case SegKind::kGrid:
      out.append("[").append(seg.name).append("]");
      return;
    case SegKind::kValue:
      out += ".value";
      return;
    case SegKind::kPayload:
      out.append(".payload.").append(seg.name);
      return;
    case SegKind::kSpawnField:
      out.append(".fields.").append(seg.name);
      return;
    case SegKind::kDwell:
      out.append(".dwell.").append(seg.name);
      return;
    case SegKind::kMap:
      out += ".map";
      return;
    case SegKind::kLegend:
      out.append(".").append(printfmt::Quote(seg.name));
      return;
    case SegKind::kField:
    case SegKind::kReference:
      return;  // always made with a display of their own
  }
}

// Only the link asked for gets a display; links passed on the way up stay underived. For machine,
// state and action links without displays, the chain is collected as action, state, machine and
// then appended in reverse.
const std::string& ConfigPath::DisplayOf(const Link& link) {
  if (const std::string* shown = link.display.load(std::memory_order_acquire)) return *shown;
  // The links from the nearest one with a display (or the root) down to this one.
  std::vector<const Link*> chain;
  const Link* from = &link;
  for (; from != nullptr && from->display.load(std::memory_order_acquire) == nullptr; from = from->parent.get())
    chain.push_back(from);
  // A null `from` means the walk passed the root, so the text starts empty. Otherwise it starts
  // from the nearest display, which can be loaded again here because it never changes once set.
  auto* built = new std::string(from == nullptr ? std::string() : *from->display.load(std::memory_order_acquire));
  for (auto at = chain.rbegin(); at != chain.rend(); ++at) AppendStep(*built, (*at)->seg);
  // Another thread may have published first: keep its text, which is the same.
  const std::string* expected = nullptr;
  // On failure the exchange loads the winner's pointer into `expected`, with acquire ordering, so
  // its text can be read. The published string must not be replaced, as callers may already hold
  // references to it.
  if (!link.display.compare_exchange_strong(expected, built, std::memory_order_acq_rel)) {
    delete built;
    return *expected;
  }
  return *built;
}

const std::string& ConfigPath::String() const {
  // A path without links has nowhere to store a text, so this static gives the returned reference
  // something lasting to point to.
  static const std::string kEmpty;
  return last_ == nullptr ? kEmpty : DisplayOf(*last_);
}

ConfigPath ConfigPath::Machine(std::string_view name) { return ConfigPath().Extend(SegKind::kSm, std::string(name)); }
ConfigPath ConfigPath::Taxonomy(std::string_view name) {
  return ConfigPath().Extend(SegKind::kTaxonomy, std::string(name));
}
ConfigPath ConfigPath::Catalog(std::string_view name) {
  return ConfigPath().Extend(SegKind::kCatalog, std::string(name));
}
// The segment has an empty name, so its key is "environment=" while its display is just
// "environment".
ConfigPath ConfigPath::Environment() { return ConfigPath().Extend(SegKind::kEnvironment, ""); }

ConfigPath ConfigPath::State(std::string_view name) const { return Extend(SegKind::kState, std::string(name)); }
ConfigPath ConfigPath::Event(std::string_view name) const { return Extend(SegKind::kEvent, std::string(name)); }
ConfigPath ConfigPath::Message(std::string_view name) const { return Extend(SegKind::kMessage, std::string(name)); }
ConfigPath ConfigPath::Handler(std::string_view name) const { return Extend(SegKind::kHandler, std::string(name)); }
ConfigPath ConfigPath::Property(std::string_view name) const {
  return Extend(SegKind::kProperty, std::string(name));
}
// `display` is the whole text, not a step added to the parent's. Later extensions build on it:
// shown as "Parcel.weight", a following Value() gives "Parcel.weight.value".
ConfigPath ConfigPath::Field(std::string_view name, std::string_view display) const {
  return ExtendShown(SegKind::kField, std::string(name), display);
}
ConfigPath ConfigPath::Reference(std::string_view name, std::string_view display) const {
  return ExtendShown(SegKind::kReference, std::string(name), display);
}
ConfigPath ConfigPath::ProbRow(int i) const { return Extend(SegKind::kProbRow, Index(i)); }
ConfigPath ConfigPath::Action(int i) const { return Extend(SegKind::kAction, Index(i)); }
ConfigPath ConfigPath::Condition(int i) const { return Extend(SegKind::kCondition, Index(i)); }
ConfigPath ConfigPath::Where(int i) const { return Extend(SegKind::kWhere, Index(i)); }
ConfigPath ConfigPath::Value() const { return Extend(SegKind::kValue, ""); }
ConfigPath ConfigPath::Payload(std::string_view key) const { return Extend(SegKind::kPayload, std::string(key)); }
ConfigPath ConfigPath::SpawnField(std::string_view name) const {
  return Extend(SegKind::kSpawnField, std::string(name));
}
ConfigPath ConfigPath::Dwell(std::string_view param) const { return Extend(SegKind::kDwell, std::string(param)); }
// Adds two segments, so size() grows by two and a key prefix can end between them. Layer("base")
// shows as .layers.base and adds property=layers|layer=base to the key.
ConfigPath ConfigPath::Layer(std::string_view name) const {
  return Extend(SegKind::kProperty, "layers").Extend(SegKind::kLayer, std::string(name));
}
// Rule(2) shows as .rules[2]: the property segment writes ".rules" and the rule segment "[2]".
ConfigPath ConfigPath::Rule(int i) const { return Extend(SegKind::kProperty, "rules").Extend(SegKind::kRule, Index(i)); }
ConfigPath ConfigPath::Map() const { return Extend(SegKind::kMap, ""); }
ConfigPath ConfigPath::Legend(std::string_view ch) const {
  return Extend(SegKind::kProperty, "legend").Extend(SegKind::kLegend, std::string(ch));
}
ConfigPath ConfigPath::Grid(int row) const {
  return Extend(SegKind::kProperty, "grid").Extend(SegKind::kGrid, Index(row));
}
// The new link stands beside the last one, not below it, so the segment is not visited twice. On
// an empty path it gets depth 0, which VisitFrom skips: the path shows `display` yet stays empty,
// with an empty key. Extensions made from the result start from the new display.
ConfigPath ConfigPath::Detail(std::string_view display) const {
  // The same segments: the last link's parent and segment, another display.
  ConfigPath out;
  auto* shown = new std::string(display);
  out.last_ = last_ == nullptr ? std::make_shared<const Link>(nullptr, PathSeg{SegKind::kSm, ""}, 0, shown)
                               : std::make_shared<const Link>(last_->parent, last_->seg, last_->depth, shown);
  return out;
}

std::string ConfigPath::Key() const { return KeyOfPrefix(size()); }

// An n above size() gives the whole key, and 0 gives an empty one. For sm=Parcel|state=Waiting, n
// = 1 gives sm=Parcel.
std::string ConfigPath::KeyOfPrefix(size_t n) const {
  size_t bytes = 0;
  size_t i = 0;
  ForEachSegment([&](const PathSeg& seg) {
    // The 2 covers "=" and "|". The first segment has no "|", so the reserve is one byte more than
    // needed: 10 for the 9 of sm=Parcel.
    if (i++ < n) bytes += provenance::String(seg.kind).size() + seg.name.size() + 2;
  });
  std::string key;
  key.reserve(bytes);  // one allocation, where appending would grow the key several times
  i = 0;
  ForEachSegment([&](const PathSeg& seg) {
    if (i >= n) return;
    // Tests for a separator and counts the segment in one step, so the check against n must come
    // before it.
    if (i++ > 0) key += '|';
    key += provenance::String(seg.kind);
    key += '=';
    key += seg.name;
  });
  return key;
}

}  // namespace ot::provenance
