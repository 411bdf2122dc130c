// What the generator's files share: its dice, the fields and shape of one machine, the links
// between machines, and the features of data and references that generator_data.cpp writes
// into a machine (paths, aggregates, sender reads, spawns of other machines and bindings,
// timestamps, taxonomies and policy tables); the environment's are in generator_environment.h.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/random/bounded.h"
#include "base/random/pcg.h"

namespace ot::testgen {

struct EnvironmentPlan;

// The generator's own draws; the scenario's run seed is the test's business.
class Dice {
 public:
  explicit Dice(uint64_t seed, uint64_t stream = 0x7e57) : rng_(seed, stream) {}
  // A whole number in [lo, hi].
  int64_t In(int64_t lo, int64_t hi) { return lo + random::Int64n(rng_, hi - lo + 1); }
  bool Chance(int64_t percent) { return In(1, 100) <= percent; }
  template <typename T>
  const T& Pick(const std::vector<T>& from) {
    return from[static_cast<size_t>(In(0, static_cast<int64_t>(from.size()) - 1))];
  }

  // What the expressions of the machine being generated may read besides its own fields and
  // literals: its reads of the environment. Empty for none.
  std::vector<std::string> Reads{};

 private:
  random::Pcg rng_;
};

// A float literal in quarters between `lo` and `hi`, which YAML and the compiler read back
// exactly as written.
std::string FloatLiteral(Dice& d, int64_t lo, int64_t hi);

// The frame a condition or action declares, at `percent` percent: under synchronous update its
// reads see the turn's snapshot or the values as they stand, whatever its kind's default.
std::string AuthoredFrame(Dice& d, int64_t percent);

// A field a condition or an update names, or a value read through a reference ("self.peer.c0").
struct FieldSpec {
  std::string Name{};
  bool Float = false;
  int64_t History = 0;  // the length of its history ring; 0 for none
};

// A field drawn from a catalog, or a field family over one: the catalog whose entries it names.
struct CatalogBound {
  std::string Name{};
  std::string Catalog{};
  int64_t Size = 0;  // a family's number of members; 0 for a drawn field
};

// How the machines of a scenario are linked, drawn before any machine is written: a machine
// may hold its owner, an earlier machine, in its slot "owner"; the owner spawns it.
struct Links {
  std::vector<int64_t> Owner{};   // by machine, the owner's index or -1
  std::vector<bool> Collected{};  // by machine, whether its owner keeps a collection of them
};

// What the states of one machine are generated against.
struct Shape {
  std::string Machine{};
  int64_t Index = 0;
  int64_t States = 0;
  int64_t Terminal = -1;  // the terminal state's index, or -1
  bool Frame = false;     // the run steps only the entities whose wake has come
  bool Event = false;     // under the event clock, which takes no history and needs dwells
  bool Peer = false;      // the machine has a reference slot "peer" to its own machine
  bool Messages = false;  // the scenario sends messages
  bool Reads = false;     // handlers may read payload keys
  // Handlers may send two messages each: the cascade is shallow enough (three levels at most)
  // for its doubling to stay small; otherwise each sends one, and a cascade stays a chain.
  bool Branches = false;
  bool Wide = false;  // the machine has handler groups of its own
  std::vector<FieldSpec> Fields{};
  // Read-only values: fields of entities reached through references, timestamps.
  std::vector<FieldSpec> Paths{};
  int64_t Owner = -1;                    // the machine the slot "owner" holds, or -1
  int64_t Machines = 0;                  // the number of machines of the scenario
  std::vector<FieldSpec> OwnerFields{};  // the owner machine's fields
  int64_t OwnerStates = 0;               // the owner machine's number of states
  bool OwnerPeer = false;                // the owner machine has a slot "peer" of its own
  std::vector<int64_t> Owned{};          // the machines whose owner this machine is
  std::vector<int64_t> Kids{};           // the owned machines it keeps in collections "kids<j>"
  std::vector<std::string> Tiers{};      // taxonomy fields, drawn at creation
  std::vector<std::string> Dims{};       // dimension fields and those reached through paths
  int64_t ColourHistory = 0;             // the length of the dimension field's ring; 0 for none
  std::vector<std::string> Policies{};   // the policy tables of its states, as root entries
  std::vector<CatalogBound> Picks{};     // fields drawn from a catalog
  std::vector<CatalogBound> Families{};  // field families
  // Fields of a text attribute, each with the texts its catalog's entries hold.
  std::vector<std::pair<std::string, std::vector<std::string>>> CatalogTexts{};
  const EnvironmentPlan* Env = nullptr;  // the scenario's environment; null for none
  // Own fields and read-only values: what conditions and expressions may read.
  std::vector<FieldSpec> Readable() const {
    std::vector<FieldSpec> all = Fields;
    all.insert(all.end(), Paths.begin(), Paths.end());
    return all;
  }
};

// The links of `machines` machines.
Links PlanLinks(Dice& d, int64_t machines);

// The machine's `reference:` and `collections:` lines, or none: its peer and owner slots and
// the collections of the machines it owns.
std::string ReferenceSlots(const Shape& m);

// The field groups that follow the counters and measures (timestamps, taxonomy fields), and the
// values read through the machine's references, which join `m.Paths`. `earlier` holds the
// machines written before it.
std::string DataFields(Dice& d, Shape& m, const std::vector<Shape>& earlier);

// A condition on data or references (a path, an aggregate), or none.
std::string DataCondition(Dice& d, const Shape& m);

// Actions on data or references (aggregates, sender reads, set_next_wake by a value, spawns of
// owned machines and bound siblings) of an event (`msg` -1) or of a handler of message `msg`,
// each line starting with `indent`.
void DataActions(Dice& d, std::string& out, const Shape& m, int64_t msg, const std::string& indent);

// The state's probability source instead of `probabilities`, or none: a policy table by one of
// the machine's taxonomy fields for state `state` with `events` events, kept in `m.Policies`.
std::string StatePolicy(Dice& d, Shape& m, int64_t state, int64_t events);

// Settles the message of every for_each of `yaml`: one the collection's children accept (with
// its payload key), or none, when the action becomes one that changes nothing.
void SettleForEach(std::string& yaml);

// The scenario's root blocks the machines' data needs (taxonomy, policy_tables).
std::string DataBlocks(const std::vector<Shape>& machines);

}  // namespace ot::testgen
