// The generator's features of data and references: values read through reference slots (paths
// and the sender), aggregates over slots, spawns of other machines with references to their
// spawner, bindings of siblings spawned in one event, timestamps, taxonomy fields and the
// policy tables they choose rows by, and set_next_wake by a value.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/engine/testgen/generator_parts.h"

namespace ot::testgen {
namespace {

// The taxonomies a machine's fields may be drawn from, each by another strategy.
struct TaxonomySpec {
  const char* Name;
  const char* Definition;
  std::vector<std::string> Values;
};
const std::vector<TaxonomySpec>& Taxonomies() {
  static const std::vector<TaxonomySpec> kAll = {
      {"tier", "{distribution: {low: 0.5, mid: 0.25, high: 0.25}}", {"low", "mid", "high"}},
      {"kind", "{options: [x, y]}", {"x", "y"}},
      {"grade", "{weights: {a: 1, b: 0, c: 3}}", {"a", "b", "c"}},
      // Two that follow the tier an entity drew.
      {"size",
       "{dependency: tier, nested_distributions: {low: {s: 0.75, l: 0.25}, mid: {s: 0.5, l: 0.5}, high: {l: 1}}}",
       {"s", "l"}},
      {"zone", "{dependency: tier, lookups: {low: north, mid: south, high: south}}", {"north", "south"}},
      // Weights keyed by the tier's values: the entity takes the tier it drew.
      {"band", "{dependency: tier, weights: {low: 2, mid: 1, high: 0}}", {"low", "mid", "high"}},
  };
  return kAll;
}

const TaxonomySpec& Taxonomy(const std::string& name) {
  for (const TaxonomySpec& t : Taxonomies()) {
    if (t.Name == name) return t;
  }
  return Taxonomies().front();
}

const std::vector<std::string>& Colours() {
  static const std::vector<std::string> kColours = {"red", "green", "blue"};
  return kColours;
}

const std::vector<std::string>& Operators() {
  static const std::vector<std::string> kOperators = {"is", "is_not", "atLeast", "atMost"};
  return kOperators;
}

std::string LiteralOf(Dice& d, const FieldSpec& f) {
  return f.Float ? FloatLiteral(d, -3, 6) : std::to_string(d.In(-3, 6));
}

// One row of eighths summing to one.
std::string EighthsRow(Dice& d, int64_t columns) {
  std::vector<int64_t> eighths(static_cast<size_t>(columns), 0);
  for (int64_t left = 8; left > 0; --left) ++eighths[static_cast<size_t>(d.In(0, columns - 1))];
  std::string row = "[";
  for (size_t c = 0; c < eighths.size(); ++c) row += fmt::format("{}{:g}", c > 0 ? ", " : "", double(eighths[c]) / 8);
  return row + "]";
}

// A slot an aggregate folds over and what its members are.
struct Members {
  std::string Slot{};
  const std::vector<FieldSpec>* Fields = nullptr;
  int64_t States = 0;
  bool Collection = false;  // the slot is a collection of children
};

// The children's fields a collection's fold reads: a machine written later has at least c0 and
// two states.
const std::vector<FieldSpec> kChildFields = {{.Name = "c0"}};

// A for_each without a payload, in the mark a for_each leaves until its message is settled.
constexpr int64_t kNoPayload = 99;

std::vector<Members> Slots(const Shape& m) {
  std::vector<Members> out;
  if (m.Peer) out.push_back({"peer", &m.Fields, m.States});
  if (m.Owner >= 0) out.push_back({"owner", &m.OwnerFields, m.OwnerStates});
  for (int64_t j : m.Kids) out.push_back({fmt::format("kids{}", j), &kChildFields, 2, true});
  return out;
}

// The member predicates of an aggregate: a member's own field, state, age or an expression over
// its fields, which draws nothing.
std::string Where(Dice& d, const Members& members) {
  const int64_t n = d.Chance(50) ? 0 : d.In(1, 2);
  std::string out;
  for (int64_t i = 0; i < n; ++i) {
    const FieldSpec& f = d.Pick(*members.Fields);
    std::string w;
    switch (d.In(0, 3)) {
      case 0: {
        const std::string& op = d.Pick(Operators());
        w = fmt::format("{{field: {}, operator: {}, value: {}}}", f.Name, op, LiteralOf(d, f));
        break;
      }
      case 1: {
        const char* op = d.Chance(50) ? "is" : "is_not";
        w = fmt::format("{{field: state, operator: {}, value: S{}}}", op, d.In(0, members.States - 1));
        break;
      }
      case 2: {
        const std::string& op = d.Pick(Operators());
        w = fmt::format("{{field: Age, operator: {}, value: {}}}", op, d.In(0, 3));
        break;
      }
      default: {
        const int64_t plus = d.In(0, 2);
        const std::string& op = d.Pick(Operators());
        w = fmt::format("{{expr: \"{} + {}\", operator: {}, value: {}}}", f.Name, plus, op, d.In(-2, 6));
      }
    }
    out += (out.empty() ? "" : ", ") + w;
  }
  return out.empty() ? "" : ", where: [" + out + "]";
}

// The frame a read declares, some times: under synchronous update it sees the values as they
// stand instead of those of the turn's snapshot, or the reverse.
std::string Frame(Dice& d) {
  if (!d.Chance(20)) return "";
  return d.Chance(50) ? ", frame: live" : ", frame: snapshot";
}

// The members of an aggregate: a collection, or one slot, some times named twice (its member
// counts twice).
std::string Over(Dice& d, const Members& members) {
  if (members.Collection) return "collection: " + members.Slot;
  return d.Chance(15) ? fmt::format("over: [{0}, {0}]", members.Slot) : fmt::format("over: [{}]", members.Slot);
}

}  // namespace

Links PlanLinks(Dice& d, int64_t machines) {
  Links links{.Owner = std::vector<int64_t>(static_cast<size_t>(machines), -1),
              .Collected = std::vector<bool>(static_cast<size_t>(machines), false)};
  for (int64_t j = 1; j < machines; ++j) {
    if (!d.Chance(55)) continue;
    links.Owner[static_cast<size_t>(j)] = d.In(0, j - 1);
    links.Collected[static_cast<size_t>(j)] = d.Chance(60);
  }
  return links;
}

std::string ReferenceSlots(const Shape& m) {
  std::string slots;
  if (m.Peer) slots += fmt::format("{{name: peer, entity: {}}}", m.Machine);
  if (m.Owner >= 0) slots += fmt::format("{}{{name: owner, entity: M{}}}", slots.empty() ? "" : ", ", m.Owner);
  std::string collections;
  for (int64_t j : m.Kids)
    collections += fmt::format("{}{{name: kids{}, entity: M{}}}", collections.empty() ? "" : ", ", j, j);
  return (slots.empty() ? "" : "    reference: [" + slots + "]\n") +
         (collections.empty() ? "" : "    collections: [" + collections + "]\n");
}

std::string DataFields(Dice& d, Shape& m, const std::vector<Shape>& earlier) {
  std::string out;
  // The turn an entity became active, and the first turn it entered S1.
  if (d.Chance(25)) {
    out += "      timestamp:\n        - {name: born, on: create}\n";
    m.Paths.push_back({.Name = "born"});
    if (d.Chance(60)) {
      out += "        - {name: entered, on: enter, state: S1}\n";
      m.Paths.push_back({.Name = "entered"});
    }
  }
  if (d.Chance(30)) {
    out += "      taxonomy:\n";
    for (const TaxonomySpec& t : Taxonomies()) {
      const bool dependent = std::string(t.Definition).starts_with("{dependency: tier");
      const bool tier = std::find(m.Tiers.begin(), m.Tiers.end(), "tier") != m.Tiers.end();
      if (dependent && !tier) continue;
      if (!d.Chance(50) && !(m.Tiers.empty() && t.Name == std::string("grade"))) continue;
      out += fmt::format("        - {{name: {}, func: random}}\n", t.Name);
      m.Tiers.push_back(t.Name);
    }
  }
  // A categorical field, compared and set by its texts.
  const bool colour = d.Chance(25);
  if (colour) {
    // Some keep a ring of their past texts (the event clock keeps no history).
    m.ColourHistory = !m.Event && d.Chance(35) ? d.In(1, 2) : 0;
    out += fmt::format("      dimensions:\n        - {{name: colour, init: {}{}}}\n", d.Pick(Colours()),
                       m.ColourHistory > 0 ? fmt::format(", history: {}", m.ColourHistory) : "");
    m.Dims.push_back("colour");
  }
  if (colour && m.Peer) m.Dims.push_back("self.peer.colour");
  if (m.Owner >= 0) {
    for (const std::string& dim : earlier[static_cast<size_t>(m.Owner)].Dims) {
      if (dim == "colour") m.Dims.push_back("self.owner.colour");
    }
  }
  // Values of the entities the slots hold: own fields through "peer", the owner's through
  // "owner", and one hop further.
  if (m.Peer) {
    for (const FieldSpec& f : m.Fields) m.Paths.push_back({.Name = "self.peer." + f.Name, .Float = f.Float});
    m.Paths.push_back({.Name = "self.peer.Age"});
    m.Paths.push_back({.Name = "self.peer.peer.c0"});
  }
  if (m.Owner >= 0) {
    const Shape& owner = earlier[static_cast<size_t>(m.Owner)];
    m.OwnerFields = owner.Fields;
    m.OwnerStates = owner.States;
    m.OwnerPeer = owner.Peer;
    for (const FieldSpec& f : owner.Fields) m.Paths.push_back({.Name = "self.owner." + f.Name, .Float = f.Float});
    m.Paths.push_back({.Name = "self.owner.Age"});
    if (owner.Owner >= 0) m.Paths.push_back({.Name = "self.owner.owner.c0"});
  }
  return out;
}

std::string DataCondition(Dice& d, const Shape& m) {
  const std::vector<Members> slots = Slots(m);
  if (!slots.empty() && d.Chance(20)) {
    static const std::vector<std::string> kOps = {"count", "sum", "max", "min"};
    const Members& members = d.Pick(slots);
    const std::string& op = d.Pick(kOps);
    const FieldSpec& child = d.Pick(*members.Fields);
    const std::string field = op == "count" ? "" : ", child_field: " + child.Name;
    // A count is an int; an int threshold meets a float sum as a float.
    const std::string value =
        op != "count" && child.Float && d.Chance(50) ? FloatLiteral(d, -2, 6) : std::to_string(d.In(-1, 5));
    const std::string over = Over(d, members);
    const std::string where = Where(d, members);
    const std::string& compare = d.Pick(Operators());
    return fmt::format("{{aggregate: {}, {}{}{}, operator: {}, value: {}{}}}", op, over, field, where, compare, value,
                       Frame(d));
  }
  if (!m.Dims.empty() && d.Chance(20)) {
    if (m.ColourHistory > 0 && d.Chance(40)) {
      const int64_t lag = d.In(1, m.ColourHistory);
      const char* op = d.Chance(50) ? "is" : "is_not";
      return fmt::format("{{field: colour, lag: {}, operator: {}, value: {}}}", lag, op, d.Pick(Colours()));
    }
    const std::string& dim = d.Pick(m.Dims);
    const char* op = d.Chance(50) ? "is" : "is_not";
    const std::string& colour = d.Pick(Colours());
    return fmt::format("{{field: {}, operator: {}, value: {}{}}}", dim, op, colour, Frame(d));
  }
  if (!m.Tiers.empty() && d.Chance(20)) {
    const TaxonomySpec& t = Taxonomy(d.Pick(m.Tiers));
    const char* op = d.Chance(50) ? "is" : "is_not";
    return fmt::format("{{field: {}, operator: {}, value: {}}}", t.Name, op, d.Pick(t.Values));
  }
  return "";
}

void DataActions(Dice& d, std::string& out, const Shape& m, int64_t msg, const std::string& indent) {
  static const std::vector<std::string> kUpdates = {"set", "add", "subtract"};
  const bool handler = msg >= 0;
  const std::vector<Members> slots = Slots(m);
  if (!slots.empty() && d.Chance(12)) {
    static const std::vector<std::string> kOps = {"count", "sum", "max", "min"};
    const Members& members = d.Pick(slots);
    const FieldSpec& target = d.Pick(m.Fields);
    std::vector<FieldSpec> children;
    // A float fold joins only a float field.
    for (const FieldSpec& f : *members.Fields) {
      if (target.Float || !f.Float) children.push_back(f);
    }
    const std::string& op = d.Pick(kOps);
    const std::string field = op == "count" ? "" : ", child_field: " + d.Pick(children).Name;
    const std::string over = Over(d, members);
    const std::string where = Where(d, members);
    out += indent + fmt::format("{{type: aggregate, operator: {}, field: {}, {}{}{}{}}}\n", op, target.Name, over,
                                field, where, Frame(d));
  }
  // Every machine has the int field c0, so every sender of a message has it.
  if (handler && d.Chance(25)) {
    const std::string& field = d.Pick(m.Fields).Name;
    const std::string& op = d.Pick(kUpdates);
    out += indent + fmt::format("{{type: update, field: {}, operator: {}, value_from_sender: {}}}\n", field, op,
                                d.Chance(80) ? "c0" : "Age");
  }
  if (d.Chance(6)) {
    const std::string value =
        msg == 0 && m.Reads && d.Chance(40) ? "value_from_payload: k0" : fmt::format("value: {}", d.In(1, 3));
    out += indent + "{type: set_next_wake, " + value + "}\n";
  }
  // A categorical field is set to a text.
  if (!m.Dims.empty() && m.Dims.front() == "colour" && d.Chance(15)) {
    out += indent + fmt::format("{{type: update, field: colour, operator: set, value: {}}}\n", d.Pick(Colours()));
  }
  // A write through a path: a field of the entity a slot holds.
  std::vector<std::string> writable;
  for (const FieldSpec& f : m.Paths) {
    if (f.Name.starts_with("self.") && !f.Name.ends_with(".Age") && !f.Float) writable.push_back(f.Name);
  }
  if (!writable.empty() && d.Chance(10)) {
    const std::string& field = d.Pick(writable);
    const std::string& op = d.Pick(kUpdates);
    out += indent + fmt::format("{{type: update, field: {}, operator: {}, value: {}}}\n", field, op, d.In(-2, 4));
  }
  // An owner found among the owner machine's active entities, which seeded entities need.
  if (m.Owner >= 0 && d.Chance(handler ? 10 : 30)) {
    out += indent + fmt::format("{{type: set_reference, reference: owner, entity: M{}{}}}\n", m.Owner,
                                d.Chance(30) ? fmt::format(", match_state: S{}", d.In(0, 1)) : "");
  }
  // A slot of another entity set through a path (the peer's peer, the owner's peer): by a scan
  // of the machine the slot holds, by what the own peer holds or by the sender.
  std::vector<std::string> holders;
  if (m.Peer) holders.push_back("self.peer.peer");
  if (m.OwnerPeer) holders.push_back("self.owner.peer");
  if (!holders.empty() && d.Chance(10)) {
    const std::string& slot = d.Pick(holders);
    const bool owners = slot == "self.owner.peer";
    std::string source = fmt::format("entity: M{}", owners ? m.Owner : m.Index);
    if (d.Chance(30)) source += fmt::format(", match_state: S{}", d.In(0, 1));
    if (!owners && d.Chance(30)) source = "value: self.peer.peer";
    if (!owners && handler && m.Machines == 1 && d.Chance(40)) source = "source: sender";
    out += indent + fmt::format("{{type: set_reference, field: {}, {}}}\n", slot, source);
  }
  // The wake of the entity a slot holds, by a literal or a dwell.
  std::vector<std::string> woken;
  if (m.Peer) woken.push_back("self.peer.c0");
  if (m.Owner >= 0) woken.push_back("self.owner.c0");
  if (!woken.empty() && d.Chance(6)) {
    const std::string by = d.Chance(60) ? fmt::format("value: {}", d.In(1, 3))
                                        : fmt::format("dwell: {{dist: uniform, min: 1, max: {}}}", d.In(1, 4));
    out += indent + fmt::format("{{type: set_next_wake, field: {}, {}}}\n", d.Pick(woken), by);
  }
  // A peer taken from what the peer holds, or from the sender, which is of the own machine when
  // it is the only machine.
  if (m.Peer && d.Chance(8)) out += indent + "{type: set_reference, reference: peer, value: self.peer.peer}\n";
  if (m.Peer && handler && m.Machines == 1 && d.Chance(15)) {
    out += indent + "{type: set_reference, reference: peer, source: sender}\n";
  }
  // A child of the own machine that shares its spawner's owner, or whose peer is the sender or
  // one a scan finds.
  if (d.Chance(handler ? 2 : 5)) {
    std::string refs;
    if (m.Owner >= 0 && d.Chance(60)) refs += "owner: owner";
    if (m.Peer && handler && m.Machines == 1 && d.Chance(50)) {
      refs += (refs.empty() ? "" : ", ") + std::string("peer: sender");
    } else if (m.Peer && d.Chance(50)) {
      refs += (refs.empty() ? "" : ", ") + fmt::format("peer: {{entity: {}, match_state: S{}}}", m.Machine, d.In(0, 1));
    }
    if (!refs.empty())
      out += indent + fmt::format("{{type: new_entity, entity: {}, references: {{{}}}}}\n", m.Machine, refs);
  }
  // A message to every active child of a collection.
  // The message is one the child machine accepts, settled once every machine is written.
  if (m.Messages && !m.Kids.empty() && d.Chance(15)) {
    const int64_t kid = d.Pick(m.Kids);
    out += indent + fmt::format("{{type: for_each, collection: kids{}, @for_each {} {}@}}\n", kid, kid,
                                d.Chance(50) ? d.In(-2, 6) : kNoPayload);
  }
  if (handler) return;
  // A child of a machine this one owns, which holds its spawner; some of its fields set.
  if (!m.Owned.empty() && d.Chance(18)) {
    std::string fields;
    if (d.Chance(40)) {
      if (d.Chance(50)) {
        fields = ", fields: {c0: {from: c0}}";
      } else {
        const std::vector<FieldSpec> readable = m.Readable();
        const std::string& read = d.Pick(readable).Name;
        fields = fmt::format(", fields: {{c0: {{expr: \"floor({} + {})\"}}}}", read, d.In(0, 3));
      }
    }
    const int64_t owned = d.Pick(m.Owned);
    out += indent + fmt::format("{{type: new_entity, entity: M{}, references: {{owner: self}}{}{}}}\n", owned, fields,
                                d.Chance(25) ? ", visibility: instant" : "");
  }
  // Siblings spawned in one event: the second holds the first, bound by name.
  if (m.Peer && d.Chance(8)) {
    const char* refs = d.Chance(50) ? ", references: {peer: self}" : "";
    out += indent + fmt::format("{{type: new_entity, entity: {}, bind: first{}{}}}\n", m.Machine, refs,
                                d.Chance(30) ? ", visibility: instant" : "");
    out += indent + fmt::format("{{type: new_entity, entity: {}, references: {{peer: {{bound: first}}}}{}}}\n",
                                m.Machine, d.Chance(30) ? ", visibility: instant" : "");
  }
}

std::string StatePolicy(Dice& d, Shape& m, int64_t state, int64_t events) {
  if (m.Tiers.empty() || !d.Chance(40)) return "";
  const TaxonomySpec& t = Taxonomy(d.Pick(m.Tiers));
  const std::string name = fmt::format("P{}S{}", m.Index, state);
  std::string table = fmt::format("  {}:\n    policies:\n", name);
  for (const std::string& value : t.Values) {
    if (d.Chance(50)) {
      table += fmt::format("      {}: [{}]\n", value, EighthsRow(d, events + 1));
    } else {
      const std::string first = EighthsRow(d, events + 1);
      const int64_t key = d.In(1, 3);
      table += fmt::format("      {}:\n        0: {}\n        {}: {}\n", value, first, key, EighthsRow(d, events + 1));
    }
  }
  m.Policies.push_back(std::move(table));
  return fmt::format("        policy_table: {}\n        policy_field: {}\n", name, t.Name);
}

void SettleForEach(std::string& yaml) {
  for (size_t at = yaml.find("@for_each "); at != std::string::npos; at = yaml.find("@for_each ", at)) {
    const size_t end = yaml.find('@', at + 1);
    int64_t kid = 0;
    int64_t payload = 0;
    std::sscanf(yaml.substr(at, end - at).c_str(), "@for_each %ld %ld", &kid, &payload);
    // The child machine's part of the document, up to the next machine or root block.
    const std::string head = fmt::format("\n  M{}:\n", kid);
    const size_t from = yaml.find(head);
    size_t to = yaml.find("\n  M", from + head.size());
    for (const char* root : {"\ntaxonomy:", "\npolicy_tables:"}) to = std::min(to, yaml.find(root, from));
    const std::string part = from == std::string::npos ? "" : yaml.substr(from, to - from);
    std::string settled;
    if (part.find("- message: m0\n") != std::string::npos) {
      settled = payload == kNoPayload ? "message: m0" : fmt::format("message: m0, payload: {{k0: {}}}", payload);
    } else if (part.find("- message: m1\n") != std::string::npos) {
      settled = payload == kNoPayload ? "message: m1" : fmt::format("message: m1, payload: {{k1: {}.5}}", payload);
    }
    if (settled.empty()) {
      // The children accept no message: the action becomes one that changes nothing.
      const size_t open = yaml.rfind('{', at);
      const size_t close = yaml.find('}', end);
      yaml.replace(open, close + 1 - open, "{type: update, field: c0, operator: add, value: 0}");
      at = open;
      continue;
    }
    yaml.replace(at, end + 1 - at, settled);
  }
}

std::string DataBlocks(const std::vector<Shape>& machines) {
  std::string taxonomy;
  std::string policies;
  for (const TaxonomySpec& t : Taxonomies()) {
    bool used = false;
    for (const Shape& m : machines) {
      for (const std::string& name : m.Tiers) used = used || name == t.Name;
    }
    if (used) taxonomy += fmt::format("  {}: {}\n", t.Name, t.Definition);
  }
  for (const Shape& m : machines) {
    for (const std::string& p : m.Policies) policies += p;
  }
  std::string out;
  if (!taxonomy.empty()) out += "taxonomy:\n" + taxonomy;
  if (!policies.empty()) out += "policy_tables:\n" + policies;
  return out;
}

}  // namespace ot::testgen
