// Listing, locating and synthetic rows of the deep analysis.
#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <utility>

#include "core/engine/compile/load/declared_order.h"
#include "core/engine/compile/load/deep_analysis.h"
#include "core/engine/compile/load/machine_state.h"

namespace ot::load {
namespace {

using model::Element;
using model::ElementID;
using model::ElementKind;

class RowWriter {
 public:
  explicit RowWriter(std::vector<Element>& rows) : rows_(rows) {}

  ElementID Open(ElementKind kind, int64_t index, std::string name = {}) {
    Element row;
    row.Kind = kind;
    row.Parent = open_.empty() ? model::kNoElement : open_.back();
    row.Index = index;
    row.Name = std::move(name);
    const auto id = static_cast<ElementID>(rows_.size());
    rows_.push_back(std::move(row));
    open_.push_back(id);
    return id;
  }
  void Close() {
    rows_[static_cast<size_t>(open_.back())].End = static_cast<ElementID>(rows_.size());
    open_.pop_back();
  }
  ElementID Leaf(ElementKind kind, int64_t index, std::string name = {}) {
    const ElementID id = Open(kind, index, std::move(name));
    Close();
    return id;
  }
  Element& Row(ElementID id) { return rows_[static_cast<size_t>(id)]; }

 private:
  std::vector<Element>& rows_;
  std::vector<ElementID> open_;
};

// The rows by their parent and place: (parent, kind, ordinal) and (parent, name) of machine and
// state rows, so that placing each of a machine's hundred thousand states finds its row at once
// rather than by walking the siblings before it.
class ChildIndex {
 public:
  // An open-addressed table in one allocation, at most half full: a compile lists a row for
  // every element, and a node per row would double the allocations of a compile.
  explicit ChildIndex(std::span<const Element> rows) {
    size_t capacity = 16;
    while (capacity < rows.size() * 2) capacity *= 2;
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
    for (size_t id = 0; id < rows.size(); ++id) {
      const Element& row = rows[id];
      const Place place{row.Parent, row.Kind, row.Index};
      for (size_t at = Hash(place) & mask_;; at = (at + 1) & mask_) {
        Slot& slot = slots_[at];
        if (slot.ID == model::kNoElement) {
          slot = Slot{place, static_cast<ElementID>(id)};
          break;
        }
        if (slot.Key == place) break;  // the first of equal places wins, as a walk of the siblings finds it
      }
    }
  }

  ElementID Child(ElementID parent, ElementKind kind, int64_t index) const {
    const Place place{parent, kind, index};
    for (size_t at = Hash(place) & mask_;; at = (at + 1) & mask_) {
      const Slot& slot = slots_[at];
      if (slot.ID == model::kNoElement) return model::kNoElement;
      if (slot.Key == place) return slot.ID;
    }
  }

 private:
  struct Place {
    ElementID Parent = model::kNoElement;
    ElementKind Kind{};
    int64_t Index = 0;
    bool operator==(const Place&) const = default;
  };
  struct Slot {
    Place Key{};
    ElementID ID = model::kNoElement;  // none: an empty slot
  };
  static size_t Hash(const Place& p) {
    uint64_t h = (static_cast<uint64_t>(static_cast<uint32_t>(p.Parent)) << 8 | static_cast<uint8_t>(p.Kind)) *
                 0x9E3779B97F4A7C15ull;
    h ^= static_cast<uint64_t>(p.Index) * 0xC2B2AE3D27D4EB4Full;
    return static_cast<size_t>(h ^ (h >> 29));
  }
  std::vector<Slot> slots_;
  size_t mask_ = 0;
};

// The row reached from `from` (-1: the top level) by the chain; -1 when a step finds no child.
ElementID ElementAt(const ChildIndex& children, ElementID from, std::span<const ChainStep> chain) {
  ElementID current = from;
  for (const ChainStep& step : chain) {
    current = children.Child(current, step.Kind, step.Index);
    if (current < 0) return model::kNoElement;
  }
  return current;
}

// The first machine or state child of each parent by name, for the synthetic rows.
class NamedChildren {
 public:
  explicit NamedChildren(std::span<const Element> rows) {
    for (size_t id = 0; id < rows.size(); ++id) {
      const Element& row = rows[id];
      if (row.Kind != ElementKind::kMachine && row.Kind != ElementKind::kState) continue;
      by_name_.try_emplace(std::pair<ElementID, std::string_view>(row.Parent, row.Name), static_cast<ElementID>(id));
    }
  }
  ElementID Find(ElementID parent, std::string_view name) const {
    const auto it = by_name_.find(std::pair<ElementID, std::string_view>(parent, name));
    return it == by_name_.end() ? model::kNoElement : it->second;
  }

 private:
  // Views of the rows' names: the rows are not changed while this lives.
  std::map<std::pair<ElementID, std::string_view>, ElementID> by_name_;
};

template <class Body>
void ListBody(RowWriter& w, const Body& body) {
  for (size_t i = 0; i < body.conditions.size(); ++i) w.Leaf(ElementKind::kCondition, static_cast<int64_t>(i));
  for (size_t i = 0; i < body.actions.size(); ++i) {
    const ElementID id = w.Leaf(ElementKind::kAction, static_cast<int64_t>(i));
    w.Row(id).Target = body.actions[i].target;
  }
}

bool EmptyHandler(const authoring::RawHandler& h) {
  return h.name.empty() && h.conditions.empty() && h.actions.empty();
}

void ListGroups(RowWriter& w, const std::vector<authoring::RawMessagesAccepted>& groups) {
  for (size_t ai = 0; ai < groups.size(); ++ai) {
    w.Open(ElementKind::kAccepted, static_cast<int64_t>(ai), groups[ai].message);
    const auto& handlers = groups[ai].handlers;
    for (size_t hi = 0; hi < handlers.size(); ++hi) {
      if (EmptyHandler(handlers[hi])) {
        w.Leaf(ElementKind::kHandler, static_cast<int64_t>(hi));
        continue;
      }
      w.Open(ElementKind::kHandler, static_cast<int64_t>(hi), handlers[hi].name);
      ListBody(w, handlers[hi]);
      w.Close();
    }
    w.Close();
  }
}

// The rows ListBody and ListGroups write, counted so that the row list is allocated once.
template <class Body>
size_t BodyRows(const Body& body) {
  return body.conditions.size() + body.actions.size();
}

size_t GroupRows(const std::vector<authoring::RawMessagesAccepted>& groups) {
  size_t rows = 0;
  for (const authoring::RawMessagesAccepted& group : groups) {
    rows += 1 + group.handlers.size();
    for (const authoring::RawHandler& h : group.handlers) rows += EmptyHandler(h) ? 0 : BodyRows(h);
  }
  return rows;
}

// The rows EnumerateElements lists, machine by machine; only a size to reserve, so a machine
// the declared order left out counts too.
size_t MachineRows(const authoring::RawStateMachines& machines) {
  size_t rows = 0;
  for (const auto& [name, m] : machines) {
    rows += 1 + m.reference.slots.size() + m.collections.size() + GroupRows(m.messages_accepted);
    for (const auto& [state_name, state] : m.states) {
      rows += 1 + state.events.size() + GroupRows(state.messages_accepted);
      for (const authoring::RawEvent& event : state.events) rows += BodyRows(event);
    }
  }
  return rows;
}

// Which kind of row a key lists under a row of a kind (none: the document), one line a key.
struct ListingKey {
  std::optional<ElementKind> Under;
  std::string_view Key;
  ElementKind Lists;
};
constexpr ListingKey kListingKeys[] = {
    {std::nullopt, "state_machines", ElementKind::kMachine},
    {ElementKind::kMachine, "reference", ElementKind::kReferenceSlot},
    {ElementKind::kMachine, "collections", ElementKind::kCollectionSlot},
    {ElementKind::kMachine, "messages_accepted", ElementKind::kAccepted},
    {ElementKind::kMachine, "states", ElementKind::kState},
    {ElementKind::kState, "events", ElementKind::kEvent},
    {ElementKind::kState, "messages_accepted", ElementKind::kAccepted},
    {ElementKind::kEvent, "conditions", ElementKind::kCondition},
    {ElementKind::kEvent, "actions", ElementKind::kAction},
    {ElementKind::kHandler, "conditions", ElementKind::kCondition},
    {ElementKind::kHandler, "actions", ElementKind::kAction},
    {ElementKind::kAccepted, "handlers", ElementKind::kHandler},
};

// The key texts of kListingKeys, for the walk to index only the keys that list rows.
constexpr auto kListingKeyTexts = [] {
  std::array<std::string_view, std::size(kListingKeys)> texts{};
  for (size_t i = 0; i < texts.size(); ++i) texts[i] = kListingKeys[i].Key;
  return texts;
}();

// The kind of row that `key` lists under a row of kind `under` (none: the document).
std::optional<ElementKind> ListedKind(std::optional<ElementKind> under, std::string_view key) {
  for (const ListingKey& listing : kListingKeys) {
    if (listing.Under == under && listing.Key == key) return listing.Lists;
  }
  return std::nullopt;
}

// One listed step of a breadcrumb: the row kind it lists and the position of its item step.
struct ListedStep {
  ElementKind Kind{};
  size_t Item = 0;
};

// The key text of a breadcrumb step: an entry's key, else the step's concept.
template <class Step>
std::string_view KeyText(const Step& step) {
  return step.Name.empty() ? std::string_view(step.Concept) : std::string_view(step.Name);
}

// Reads a breadcrumb of `n` steps in (key, item) pairs through the element-kind table, where
// `key_of(i)` is step i's key text. Returns whether every step was consumed by whole pairs.
template <class KeyOf>
bool ListedSteps(size_t n, KeyOf key_of, std::vector<ListedStep>& steps) {
  steps.clear();
  std::optional<ElementKind> kind;
  size_t i = 0;
  for (; i + 1 < n; i += 2) {
    std::optional<ElementKind> child = ListedKind(kind, key_of(i));
    if (!child) break;
    steps.push_back({*child, i + 1});
    kind = child;
  }
  return i == n;
}

// How an element's breadcrumb reads in (key, item) pairs through the element-kind table, as
// ListedSteps reads it, made from its parent's in one step: an element comes after its parent.
struct Listing {
  int Depth = 0;                    // steps from the document root through the element
  bool Broken = false;              // some whole pair of its breadcrumb lists no row kind
  std::optional<ElementKind> Kind;  // the row kind of its last whole pair; none at the document

  // Whether the breadcrumb is read by whole pairs to its end.
  bool Whole() const { return Depth % 2 == 0 && !Broken; }
};

// The element one step up the breadcrumb of element `number`, or -1 at the root (a parent
// always comes before its children; anything else ends the breadcrumb).
int ParentOf(const provenance::ElementList& elements, size_t number) {
  const int parent = elements[number].Parent;
  return parent >= 0 && static_cast<size_t>(parent) < number ? parent : -1;
}

Listing ListingOf(const provenance::ElementList& elements, std::span<const Listing> listed, size_t number) {
  const int parent = ParentOf(elements, number);
  if (parent < 0) return Listing{.Depth = 1, .Broken = false, .Kind = std::nullopt};
  Listing out = listed[static_cast<size_t>(parent)];
  ++out.Depth;
  if (out.Depth % 2 == 1 || out.Broken) return out;  // a key step, or past a broken pair
  // An item step closes the pair its parent (the key) opened.
  const std::optional<ElementKind> child = ListedKind(out.Kind, KeyText(elements[static_cast<size_t>(parent)]));
  out.Broken = !child.has_value();
  if (child) out.Kind = child;
  return out;
}

}  // namespace

std::span<const std::string_view> ListingKeyTexts() { return kListingKeyTexts; }

std::vector<Element> EnumerateElements(const authoring::RawStateMachines& machines,
                                       const sourcewalk::DeclOrder& order) {
  std::vector<Element> rows;
  rows.reserve(MachineRows(machines));
  RowWriter w(rows);
  static const std::vector<std::string> kNoStates;
  int64_t mi = 0;
  for (const std::string& name : DeclaredOrder(order.StateMachines, SortedKeys(machines))) {
    const authoring::RawStateMachine& m = machines.at(name);
    w.Open(ElementKind::kMachine, mi++, name);
    for (size_t i = 0; i < m.reference.slots.size(); ++i) {
      w.Leaf(ElementKind::kReferenceSlot, static_cast<int64_t>(i), m.reference.slots[i].name);
    }
    for (size_t i = 0; i < m.collections.size(); ++i) {
      w.Leaf(ElementKind::kCollectionSlot, static_cast<int64_t>(i), m.collections[i].name);
    }
    ListGroups(w, m.messages_accepted);
    auto declared = order.States.find(name);
    int64_t si = 0;
    for (const std::string& state_name :
         StateOrder(m.states, declared == order.States.end() ? kNoStates : declared->second)) {
      const authoring::RawState& state = m.states.at(state_name);
      w.Open(ElementKind::kState, si++, state_name);
      for (size_t ei = 0; ei < state.events.size(); ++ei) {
        w.Open(ElementKind::kEvent, static_cast<int64_t>(ei), state.events[ei].name);
        ListBody(w, state.events[ei]);
        w.Close();
      }
      ListGroups(w, state.messages_accepted);
      w.Close();
    }
    w.Close();
  }
  return rows;
}

std::vector<model::Divergence> LocateElements(std::vector<Element>& rows, const provenance::Index& index) {
  // The machine rows by their Index, so that placing an element does not scan every machine.
  std::vector<ElementID> machine_rows;
  for (ElementID id = 0;
       static_cast<size_t>(id) < rows.size() && rows[static_cast<size_t>(id)].Parent == model::kNoElement;
       id = rows[static_cast<size_t>(id)].End) {
    const auto at = static_cast<size_t>(rows[static_cast<size_t>(id)].Index);
    if (machine_rows.size() <= at) machine_rows.resize(at + 1, model::kNoElement);
    if (machine_rows[at] == model::kNoElement) machine_rows[at] = id;
  }
  std::vector<model::Divergence> out;
  const ChildIndex children(rows);
  const provenance::ElementList& elements = index.elements();
  std::vector<Listing> listed(elements.size());
  // Reused for every element: the (row kind, ordinal) of each item step of its breadcrumb.
  std::vector<ChainStep> chain;
  for (size_t number = 0; number < elements.size(); ++number) {
    const provenance::Element& e = elements[number];
    const Listing listing = ListingOf(elements, listed, number);
    listed[number] = listing;
    if (!listing.Whole()) continue;
    // Every other step up from the element is an item, with the row kind its pair lists.
    chain.clear();
    for (int at = static_cast<int>(number); chain.size() * 2 < static_cast<size_t>(listing.Depth);
         at = ParentOf(elements, static_cast<size_t>(ParentOf(elements, static_cast<size_t>(at))))) {
      chain.push_back({*listed[static_cast<size_t>(at)].Kind, elements[static_cast<size_t>(at)].Ordinal});
    }
    std::reverse(chain.begin(), chain.end());
    const auto negative = std::find_if(chain.begin(), chain.end(), [](const ChainStep& s) { return s.Index < 0; });
    if (negative == chain.end()) {
      // The first step is always a machine: start from its row.
      const auto machine = static_cast<size_t>(chain.front().Index);
      const ElementID from = machine < machine_rows.size() ? machine_rows[machine] : model::kNoElement;
      const ElementID id =
          from < 0 ? model::kNoElement : ElementAt(children, from, std::span<const ChainStep>(chain).subspan(1));
      if (id >= 0) {
        rows[static_cast<size_t>(id)].Position = e.Pos;
        rows[static_cast<size_t>(id)].NamePosition = e.NamePos;
      }
      continue;
    }
    if (negative != chain.end() - 1) continue;
    const ElementKind kind = chain.back().Kind;
    model::DivergenceKind divergence = model::DivergenceKind::kNullItem;
    if (kind == ElementKind::kMachine || kind == ElementKind::kState) {
      if (e.Name == "<<") continue;
      divergence = model::DivergenceKind::kNullKey;
    }
    out.push_back({.Kind = divergence, .Chain = CrumbChain(index.Path(e)), .Element = model::kNoElement});
  }
  for (size_t id = 0; id < rows.size(); ++id) {
    if (rows[id].Position.Line < 1) {
      out.push_back({.Kind = model::DivergenceKind::kMergeCopy,
                     .Chain = RowChain(rows, static_cast<ElementID>(id)),
                     .Element = static_cast<ElementID>(id)});
    }
  }
  return out;
}

void AppendSynthetic(std::vector<Element>& rows, std::span<const SyntheticHandler> entries) {
  int64_t next_machine = 0;
  for (ElementID id = 0;
       static_cast<size_t>(id) < rows.size() && rows[static_cast<size_t>(id)].Parent == model::kNoElement;
       id = rows[static_cast<size_t>(id)].End) {
    ++next_machine;
  }
  struct Target {
    ElementID Row;
    int64_t NextGroup;
  };
  std::map<std::string, Target, std::less<>> targets;
  if (entries.empty()) return;
  // Indexes of the authored rows only, which the rows appended below never change: each entry
  // appends at most four rows, reserved here so that no name the index views moves.
  const size_t authored = rows.size();
  rows.reserve(authored + 4 * entries.size());
  const ChildIndex children(std::span<const Element>(rows).first(authored));
  const NamedChildren named(std::span<const Element>(rows).first(authored));
  auto row = [&](ElementKind kind, ElementID parent, int64_t index, std::string name, ElementID origin) {
    Element e;
    e.Kind = kind;
    e.Parent = parent;
    e.Index = index;
    e.Name = std::move(name);
    e.Origin = origin;
    rows.push_back(std::move(e));
    return static_cast<ElementID>(rows.size() - 1);
  };
  for (const SyntheticHandler& entry : entries) {
    ElementID origin = model::kNoElement;
    if (ElementID m = named.Find(model::kNoElement, entry.Origin); m >= 0) {
      if (ElementID s = named.Find(m, entry.State); s >= 0) {
        const ChainStep chain[] = {{ElementKind::kEvent, entry.Event}, {ElementKind::kAction, entry.Action}};
        origin = ElementAt(children, s, chain);
      }
    }
    auto it = targets.find(entry.Machine);
    if (it == targets.end()) {
      Target target{.Row = named.Find(model::kNoElement, entry.Machine), .NextGroup = 0};
      if (target.Row >= 0) {
        const Element& machine = rows[static_cast<size_t>(target.Row)];
        for (ElementID c = target.Row + 1; c < machine.End; c = rows[static_cast<size_t>(c)].End) {
          if (rows[static_cast<size_t>(c)].Kind == ElementKind::kAccepted) ++target.NextGroup;
        }
      } else {
        target.Row = row(ElementKind::kMachine, model::kNoElement, next_machine++, entry.Machine, origin);
        rows[static_cast<size_t>(target.Row)].End = target.Row + 1;
      }
      it = targets.emplace(entry.Machine, target).first;
    }
    const ElementID group = row(ElementKind::kAccepted, it->second.Row, it->second.NextGroup++, entry.Message, origin);
    const ElementID handler = row(ElementKind::kHandler, group, 0, entry.Handler, origin);
    const ElementID action = row(ElementKind::kAction, handler, 0, {}, origin);
    rows[static_cast<size_t>(action)].End = action + 1;
    rows[static_cast<size_t>(group)].End = action + 1;
    rows[static_cast<size_t>(handler)].End = action + 1;
  }
}

model::ElementID NamedChild(std::span<const Element> rows, ElementID parent, std::string_view name) {
  const ElementID first = parent < 0 ? 0 : parent + 1;
  const ElementID end = parent < 0 ? static_cast<ElementID>(rows.size()) : rows[static_cast<size_t>(parent)].End;
  for (ElementID c = first; c < end && static_cast<size_t>(c) < rows.size(); c = rows[static_cast<size_t>(c)].End) {
    const Element& child = rows[static_cast<size_t>(c)];
    if (child.Parent != parent) break;
    if ((child.Kind == ElementKind::kMachine || child.Kind == ElementKind::kState) && child.Name == name) return c;
  }
  return model::kNoElement;
}

namespace {
constexpr std::string_view kCrumbSeparator = " \u203a ";
}  // namespace

std::string CrumbChain(std::span<const provenance::Crumb> crumbs) {
  std::vector<ListedStep> steps;
  ListedSteps(
      crumbs.size(), [&](size_t i) { return KeyText(crumbs[i]); }, steps);
  std::string out;
  for (const ListedStep& step : steps) {
    const provenance::Crumb& item = crumbs[step.Item];
    if (!out.empty()) out += kCrumbSeparator;
    out += model::String(step.Kind) + " ";
    if (!item.Name.empty()) {
      out += item.Name;
    } else if (item.Position < 0) {
      out += "~";
    } else {
      out += "#" + std::to_string(item.Position);
    }
  }
  return out;
}

std::string RowChain(std::span<const Element> rows, ElementID id) {
  std::vector<std::string> parts;
  for (ElementID at = id; at >= 0; at = rows[static_cast<size_t>(at)].Parent) {
    const Element& row = rows[static_cast<size_t>(at)];
    parts.push_back(model::String(row.Kind) + " " + (row.Name.empty() ? "#" + std::to_string(row.Index) : row.Name));
  }
  std::string out;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (!out.empty()) out += kCrumbSeparator;
    out += *it;
  }
  return out;
}

}  // namespace ot::load
