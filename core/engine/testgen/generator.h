// Random scenarios for the differential test of the engine: a seed gives one scenario folder's
// YAML, made from the language's features that the generator covers, and the turns to run it.
//
//   testgen::Scenario s = testgen::Generate(42);
//   compile::Compile(compile::BytesSource{.Buf = compile::NewSourceBuffer(s.YAML, "")});
//
// The same seed gives the same scenario on every build. Every scenario the generator makes is
// accepted by the compiler's loader (validation may still warn, for instance about rows that do
// not sum to one, which the compiler normalises).
//
// Generated:
// - one to three machines; a machine may hold an earlier machine, its owner, in a slot
//   "owner" (filled by spawns and scans), which links the two into one partition, and the
//   owner may keep its children in a collection; machines without links stay apart, so that
//   the planner may give each its own partition; seeded by count; min_active and probability
//   spawn policies;
// - int and float fields with literal initial values, some with history rings; timestamps
//   stamped at creation and on entering a state; taxonomy fields drawn at creation by a
//   distribution, options or weights, or by a nested distribution, a lookup or weights keyed by
//   the value their parent taxonomy drew; a dimension (categorical text) field, some with a
//   history ring;
// - states with events, terminal states, first-valid and probabilistic choice (and the
//   default); probability rows by age, dense or by age keys, or from a policy table by a
//   taxonomy field; dwells of every kind, some of their parameters computed;
// - expressions over own fields, timestamps, literals and paths (a field or the age of the
//   entity a slot holds, one or two hops away): arithmetic, min, max, abs and the random
//   builtins;
// - conditions comparing an own int or float field, its value some turns ago, a field reached
//   through a path, the entity's age, a taxonomy or dimension field's value (own or through a
//   path) or an expression with a literal under each operator; aggregates (count, sum, max, min) over the peer or owner
//   slot, some naming it twice, or over a collection, with where predicates on the member's fields, state, age or an
//   expression;
// - transitions; updates of own fields by literals, expressions and aggregates, of float fields
//   by value draws (set, add, subtract), and in handlers by a field of the sender; updates of a
//   field of the entity a path reaches; a dimension field set to a text;
//   new_entity of the own machine, deferred or instant, some of the child's fields set from
//   the spawner's or by expressions, some holding the spawner's owner, the sender or an entity
//   a scan finds; new_entity of an owned machine, which holds its spawner;
//   two siblings in one event, the second holding the first by a bound name; passivate after a
//   transition into a terminal state; set_next_wake by a dwell, a literal or a payload key;
// - messages: a reference slot to the own machine, which spawned children fill with their
//   spawner and set_reference with a scan of the active entities (by state or field), the
//   sender or what the peer holds; set_reference of the peer's or the owner's slot through a
//   path, and set_next_wake of the entity the peer or owner slot holds; sends to
//   it and to the owner from events and handlers, for_each to a collection's children, replies
//   to the sender, delays, payloads of literals, own fields and expressions (or none), some
//   with the sender's dimension field as a text; handler
//   groups of states and machines choosing first valid or by weights by age, with conditions
//   on fields and payload keys; updates from payload keys; the cascade's depth limit;
// - fixed and random step order; the tick clock with turn or frame work, and the event clock;
//   asynchronous and synchronous update, under which steps read others (and, by their frames,
//   themselves) as of the turn's snapshot, and the messages they send are delivered at the
//   turn's close to recipients found in that snapshot;
// - an environment in some scenarios: a grid, bounded or toroidal, von_neumann or moore, some
//   drawn as a character map whose legend paints a layer and the walls and places a marker; or
//   a topology of nodes laid out as a grid and linked as a lattice (directed or not, both ways,
//   forward, turned at random or kept by chance, wrapping or not, with diagonals or not); or a
//   network read from a nodes and an edges CSV file beside the scenario (`Scenario::Files`:
//   coordinates, layer columns with empty cells, parallel edges, an int and a float edge
//   attribute, a weight or none). Small sizes (one row or column, one node too), some grids
//   longer than 64 cells one way; int and float layers with literal or computed initial
//   values; a blocking layer of walls;
// - every machine of such a scenario a location field, tracked or not, placed by a computed
//   init (some off the grid, some unplaced) or by the spawn that makes it (at the spawner's
//   place, a fixed or a drawn one); expressions reading cell values, neighbours' values,
//   counts and sums, occupants here and next door (by neighbour chains and by coordinates),
//   row_of, col_of, is_open, out_degree, markers and the grid metrics, on a topology the
//   targets of leaving edges, in_degree, euclidean and the edges' attributes (exit_value,
//   find_exit, edge_value); path distances, first directions and next nodes;
// - moves by a literal, drawn or computed direction (none, diagonals outside the neighbourhood
//   and numbers that are no direction included), to a location (along an edge on a topology)
//   or off the grid; updates of untracked location fields; layer writes at a location by
//   literals and expressions, walls included, some reading the others live (`frame: live`);
//   under the tick clock rules diffuse (some within walls), decay, set and add with filters,
//   every turn or by period and offset;
// - frames authored on field conditions, on updates by expressions and on sends;
// - snapshots of the environment in some scenarios that have one, every turn or at an interval;
// - one or two catalogs in some scenarios, inline or read from a JSON-lines file beside the
//   scenario, of one to four entries labelled by a sku or a name, with an int, a real and an
//   int-then-real attribute that some entries lack; fields drawn from a catalog ("random", one
//   or two per machine, some of the same catalog) and fields of an attribute of the entry drawn
//   ("from_catalog": ints, reals and texts, the sku too, and conditions on the texts), some of a
//   catalog no field of the machine draws from; field families over a catalog with an int or a
//   real initial value; conditions and updates of a member named by a bracket over an own int,
//   real or drawn field, a payload key (an int, a real or a text) or the sender's field, indexes
//   outside the family included, some with authored frames; updates of every member
//   (`apply: all`) by a literal or an expression under each operator and none.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace ot::testgen {

struct Scenario {
  std::string YAML{};  // the scenario document
  int64_t Turns = 0;   // how many turns the differential test runs it for
  // The files beside the document (a topology's nodes and edges), by name; empty for none.
  std::map<std::string, std::string> Files{};
};

// The scenario of one seed.
Scenario Generate(uint64_t seed);

}  // namespace ot::testgen
