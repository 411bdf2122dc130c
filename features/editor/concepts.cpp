// The concept table. The long entries carry the rules of their subject with the codes the
// compiler reports, so that a model can explain a finding the author sees.
#include "features/editor/concepts.h"

#include "core/engine/calc/builtin.h"

namespace ot::editor {
namespace {

// The literal form of a concept, as written in the table below. Table copies it into an owning
// Concept. The rows are filled by position, and Key, Title, Body and Path share one type, so
// changing the member order would move text into the wrong member without a compile error.
struct Row {
  // These views point at string literals, which last for the whole run. Key has to be unique: a
  // second row with the same key would still appear in Corpus, but ConceptByKey would find only
  // the first. The same key also selects the entry in Shapes.
  std::string_view Key, Title, Body;
  // Words and phrases that belong to the concept. They may contain spaces, as in "state machine",
  // and are written in lower case even where the body has capitals: "atleast" stands for atLeast.
  // A term may occur in more than one row; "blocked_by" belongs to both the environment and its
  // layers.
  std::vector<std::string_view> Terms;
  // Appended to kDocsSite without a separator, so it starts with a slash. It may end in a
  // fragment, and several concepts may point to the same one, as message and handler do.
  std::string_view Path;
};

// Terms of the spatial builtins before the builtin names themselves.
constexpr std::string_view kBuiltinReferenceTerms[] = {"spatial", "builtin", "pathfinding", "unreachable", "unplaced"};

// The order of the rows is the order of Corpus. A new concept needs a row here and, if it has a
// YAML form to show, an entry under the same key in Shapes. Nothing checks that the two tables
// agree, so a misspelt key there merely leaves the concept without a shape.
const std::vector<Row>& Rows() {
  // Built on the first call and kept, so it does not depend on the order in which globals of other
  // source files are initialised. Neighbouring literals are joined by the compiler with nothing
  // between them: each piece of a body has to carry its own space at the seam, and a forgotten
  // comma would fuse two members into one text.
  static const std::vector<Row> rows = {
      {"machine", "State machine",
       "A state machine is one kind of entity in the scenario, declared under state_machines by its name. Every "
       "entity of the machine has the machine's fields and is in exactly one of its states at a time. The machine's "
       "spawn policy says how many entities exist at the start and how more come into being.",
       {"machine", "state machine", "entity", "entity type"}, "/concepts/glossary/#state-machine"},
      {"state", "State",
       "A state is one step of a machine's lifecycle. Each turn an entity in a state either stays or fires one of the "
       "state's events, chosen by the state's probability row for the entity's age in the state. A state without "
       "events can be marked terminal: entities that reach it stay there.",
       {"state", "lifecycle", "age"}, "/concepts/glossary/#state"},
      {"event", "Event",
       "An event is something that can happen to an entity in a state. It has a name, optional conditions that must "
       "hold for it to fire, and actions that run, in order, when it fires.",
       {"event", "fire", "fires"}, "/concepts/glossary/#event"},
      {"condition", "Condition",
       "A condition gates an event: it compares a field of the entity with a value using an operator such as is, "
       "is_not, atLeast or atMost. An event fires only when all of its conditions hold.",
       {"condition", "predicate", "gate", "operator", "atmost", "atleast"}, "/concepts/glossary/#condition"},
      {"action", "Action",
       "An action is one effect of an event: a transition to another state, an update of a field, a new entity, a "
       "reference set, a message emitted, a move, or passivation. Actions run in the order they are written.",
       {"action", "effect"}, "/concepts/glossary/#action"},
      {"reference", "Reference",
       "A reference is a named slot in which an entity holds another entity, such as an order's customer. Conditions, "
       "expressions and messages can reach the referenced entity through the slot.",
       {"reference", "slot", "link"}, "/concepts/glossary/#reference"},
      {"field", "Field",
       "A field is a value every entity of a machine carries: counters hold whole numbers, measures hold decimal "
       "numbers, dimensions hold text, and taxonomy fields draw a category. Each field has an initial value or a "
       "generator.",
       {"field"}, "/concepts/glossary/#field"},
      {"taxonomy", "Taxonomy",
       "A taxonomy is a named set of categories declared under taxonomy. A taxonomy field of an entity draws one of its "
       "values, by distribution, weights, lookups from a parent taxonomy, or nested distributions.",
       {"taxonomy", "categorical", "sampled", "dag"}, "/concepts/glossary/#taxonomy"},
      {"message", "Accepted message",
       "A message is a signal one entity sends another, by emit_message. The receiving machine lists the messages it "
       "accepts and the handlers that react to them; handling one message may emit others in the same turn, a "
       "cascade bounded by the scenario's message budget.",
       {"message", "signal", "cascade"}, "/concepts/glossary/#message"},
      {"handler", "Handler",
       "A handler is the reaction of a machine to an accepted message: its actions run on the receiving entity, and "
       "they can read the message's payload and its sender.",
       {"handler", "react", "receive", "receives"}, "/concepts/glossary/#message"},
      {"spawn", "Spawn policy",
       "The spawn policy of a machine says how many entities are seeded at the start (seed), how many are kept active "
       "at least (min_active), and the chance and count of new entities per turn.",
       {"spawn", "population", "seed", "seedcount"}, "/concepts/glossary/#entity"},
      {"collection", "Collection",
       "A collection is a one-to-many slot: an entity holds many children of another machine in it, and expressions "
       "and actions can count or visit them.",
       {"collection", "one-to-many", "many"}, "/concepts/glossary/#reference"},
      {"catalog", "Catalog",
       "A catalog is a lookup table of named entries with attributes, declared inline or read from a file beside the "
       "scenario; catalog fields take an entry's attribute.",
       {"catalog", "lookup table"}, "/authoring/config-yaml/#top-level-keys"},
      {"policy_table", "Policy table",
       "A policy table gives a state its probability rows by the value of a taxonomy field, instead of one fixed row, "
       "so that different categories of entity behave differently.",
       {"policy", "policy table", "policy_table"}, "/authoring/config-yaml/#top-level-keys"},
      {"probabilities", "Probability matrix",
       "The probabilities of a state are rows of weights: the first column is staying, then one column per event. "
       "Rows are chosen by the entity's age in the state, the last row serving every older age.",
       {"probability", "probabilities", "matrix"}, "/concepts/glossary/#state"},
      {"probability_row", "Probability row",
       "A probability row holds one weight for staying and one per event of the state, in event order; the weights "
       "are normalised when they are drawn.",
       {"probability row", "probability_row"}, "/concepts/glossary/#state"},
      {"metadata", "Scenario metadata",
       "The metadata block describes the scenario for people: display name, tagline, description, context, category, "
       "domain, tags, author and version. The simulation does not read it.",
       {"metadata", "domain", "description"}, "/authoring/config-yaml/#top-level-keys"},
      {"timing", "Timing",
       "The timing block ties turns to wall-clock time: turn_duration is the simulated time of one turn and "
       "start_time the moment of turn zero, so that events and timestamps carry dates.",
       {"timing", "wall-clock", "clock", "date", "dates"}, "/authoring/config-yaml/#fields"},
      {"init_state", "Init state",
       "init_state names the state new entities of the machine start in; it must be one of the machine's states.",
       {"init_state", "init state", "initial", "start"}, "/authoring/config-yaml/#a-minimal-machine"},
      {"parameters", "Scenario parameters",
       "Parameters are the scenario's named knobs, declared under parameters with a type (int or float), a default "
       "and an optional min and max. Seeds, probabilities and expressions read them as param.<name>, and a run can "
       "override them without editing the scenario. A malformed declaration is A0140 and a default outside its type or "
       "range A0141. Reading param.<name> for a name that is not declared is A0142. An override naming an undeclared "
       "parameter is A0143, and one whose value is not a number A0144.",
       {"parameter", "parameters", "param", "slider", "override", "overrides"}, "/authoring/parameters/"},
      {"environment", "Environment",
       "The environment is the space entities live in: a grid (type grid2d) of cells with layers of numbers, or a "
       "topology of nodes and edges. A grid can be drawn as a map whose legend gives each character its layer values "
       "and markers, and blocked_by names the layer whose non-zero cells walls off movement. An unsupported type or "
       "option is R1800, a malformed map R1802, and blocked_by naming no declared layer R1803. A toroidal grid must be "
       "at least 3 by 3, so that no cell is its own neighbour (R1810). Keys of another type of environment are refused "
       "with R1820, and a malformed marker is R1822.",
       {"environment", "grid", "map", "legend", "marker", "walls", "blocked_by"}, "/authoring/environments/"},
      {"environment_topology", "Topology environment",
       "A topology environment is a graph: nodes (with coordinates or a layout) and edges read from files beside the "
       "scenario, optionally directed, with layers on the nodes and named attributes on the edges. weight names the "
       "edge attribute that path finding minimises, and expressions move along the graph with path_next, "
       "neighbour_at and edge_value. Malformed nodes are R1817 and malformed edges R1818; an edge attribute or weight "
       "that is not declared or not a number is R1819, and keys that belong to a grid are R1820.",
       {"topology", "graph", "network", "node", "nodes", "edge", "edges", "edge_attributes", "weight", "lattice",
        "directed", "path_next", "neighbour_at", "edge_value"},
       "/authoring/environments/#topology-a-graph-of-nodes-and-edges"},
      {"environment_rule", "Environment rule",
       "Environment rules update layers on their own at the close of a turn: diffuse spreads a share of each cell to "
       "its neighbours, decay removes a share, and set or add write an expression per cell, optionally where a "
       "condition holds, so that cellular automata and regrowth need no entities. A rule runs every n turns from its "
       "offset. A rule naming no declared layer is R1811, a malformed rule R1812, and a diffuse or decay outside 0 to 1 "
       "R1813. every must be at least 1 (R1814) and offset at least 0 and below every (R1821). Rules need the turn "
       "clock, not clock: event (R1816). A rule's expression is evaluated per cell: cell is allowed there (Q1735 "
       "elsewhere) but reading an entity is not (Q1736).",
       {"rule", "rules", "diffuse", "diffusion", "decay", "evaporate", "evaporation", "regrow", "automaton",
        "cellular", "sum_neighbours"},
       "/authoring/environments/#rules-layers-that-update-themselves"},
      {"environment_layer", "Environment layer",
       "A layer is a number kept per cell or node, declared with a type (int or float) and an initial value, which may "
       "be an expression over the cell. Expressions read it with cell_value, and blocked_by may name it as the walls. A "
       "malformed layer is R1801. Writing a float expression to an int layer is R1815: convert it with floor, round or "
       "ceil, or declare the layer float. A layer's init expression is evaluated per cell and cannot read an entity "
       "(Q1736).",
       {"layer", "layers", "cell_value", "blocked_by"}, "/authoring/environments/#layers-and-maps"},
      {"location", "Location field",
       "A location field holds a cell or node of the environment, declared under fields.locations; a tracked location "
       "is kept in the environment's index so that neighbours and counts per cell can be read. Locations are seeded "
       "from markers or positions such as row:col. An invalid location field is R1804. A location is changed only by "
       "move, never by update (R1808), and cannot travel in a message payload (R1809).",
       {"location", "locations", "tracked", "untracked", "position", "row:col"},
       "/authoring/environments/#location-fields-and-seeding"},
      {"move", "Move action",
       "The move action changes an entity's location: by a direction such as dir_north, or to a target cell given by an "
       "expression such as marker(goal), stepping along a path that avoids blocked cells. An invalid move is R1807, and "
       "spatial keys on an action that does not take them are R1805.",
       {"move", "moving", "movement", "direction"}, "/authoring/environments/#moving-and-writing-cells"},
      {"environment_write", "Environment layer write",
       "An update whose field is env.<layer> writes the environment layer at the entity's location, or at the cell "
       "named by at, with set, add or subtract. An update of a layer that is not declared is R1806.",
       {"env", "layer write", "layer update", "write a cell", "write a layer", "pellet"},
       "/authoring/environments/#moving-and-writing-cells"},
      {"spatial_builtin", "Spatial expression builtins",
       "Expressions reach the environment through builtins: the cell of an entity, neighbours and their sums, "
       "distances, markers, and path finding over walls or edges. A path to a cell that cannot be reached, or from an "
       "entity that is unplaced, gives no cell instead of failing the run. cell is only allowed in an environment rule "
       "or a layer's init (Q1735), such expressions cannot read an entity (Q1736), and a builtin of a grid cannot be "
       "used in a topology or the reverse (Q1737).",
       {}, "/authoring/environments/#spatial-expressions"},
      {"counter", "Counter field",
       "A counter is a whole-number field, such as a count of visits; updates add to it, subtract from it or set it.",
       {"counter", "counters", "integer"}, "/concepts/glossary/#field"},
      {"measure", "Measure field",
       "A measure is a decimal-number field, such as an amount or a score; it can be initialised by a number or a "
       "numeric fake-data template.",
       {"measure", "measures", "float", "amount", "score"}, "/concepts/glossary/#field"},
      {"dimension", "Dimension field",
       "A dimension is a text field, such as a name or a code, initialised by a value, a fake-data template or an "
       "asset album.",
       {"dimension", "dimensions"}, "/concepts/glossary/#field"},
      {"timestamp", "Timestamp field",
       "A timestamp field records the time an entity was created or entered a state, in the scenario's timing.",
       {"timestamp", "timestamps"}, "/authoring/config-yaml/#fields"},
      {"family", "Field family",
       "A field family declares one field per entry of a catalog, so that an entity holds, say, a stock level per "
       "product; updates with apply: all write every member, and brackets read or write one member.",
       {"family", "families", "apply: all", "bracket"}, "/concepts/glossary/#field"},
      {"transition", "Transition action",
       "A transition moves the entity to another state of its machine; the new state's age starts at zero.",
       {"transition", "transitions"}, "/concepts/glossary/#action"},
      {"update", "Update action",
       "An update changes a field of the entity with set, add or subtract and a value or an expression.",
       {"update", "set", "add", "subtract", "update_within_state"}, "/concepts/glossary/#action"},
      {"new_entity", "New-entity action",
       "new_entity creates an entity of a machine, optionally linking it back through its reference slots.",
       {"new_entity", "new entity"}, "/concepts/glossary/#action"},
      {"set_reference", "Set-reference action",
       "set_reference fills one of the entity's reference slots, for example with the sender of a message.",
       {"set_reference", "set reference"}, "/concepts/glossary/#reference"},
      {"emit_message", "Emit-message action",
       "emit_message sends a message to the sender or to the entity in a reference slot; the target machine must "
       "accept it.",
       {"emit_message", "emit message", "emit"}, "/concepts/glossary/#message"},
      {"passivate", "Passivate action",
       "passivate makes the entity passive: it stays in the run's data but is no longer stepped each turn.",
       {"passivate", "deactivate"}, "/concepts/glossary/#action"},
      {"taxonomy_distribution", "Taxonomy (distribution)",
       "A distribution gives each value of a taxonomy its share; the shares should sum to 1.",
       {"distribution", "distributions"}, "/concepts/glossary/#taxonomy"},
      {"taxonomy_weights", "Taxonomy (weights)",
       "Weights give each value of a taxonomy a whole-number weight of any sum; a value is drawn in proportion to its "
       "weight.",
       {"weights", "weighted"}, "/concepts/glossary/#taxonomy"},
      {"taxonomy_lookups", "Taxonomy (lookups)",
       "Lookups make a taxonomy dependent on another: the value of the parent taxonomy decides the value of this one.",
       {"lookups", "dependent"}, "/concepts/glossary/#taxonomy"},
      {"taxonomy_nested", "Taxonomy (nested)",
       "Nested distributions give a dependent taxonomy one distribution per value of its parent.",
       {"nested", "nested_distributions"}, "/concepts/glossary/#taxonomy"},
  };
  // Only Table reads the rows, once, while it copies them. Editing a body here therefore changes
  // what Corpus returns, with no other place to update.
  return rows;
}

// Short YAML samples by concept key. They are kept apart from the rows because not every concept
// has one: "state" and "handler", for instance, are explained in words only. The entry for
// "spatial_builtin" is absent on purpose of the lookup, since ShapeOf answers that key from the
// builtin signatures before it looks here.
const std::map<std::string_view, std::string_view>& Shapes() {
  // Line breaks and indentation inside the literals are part of the YAML; where a literal is split
  // in the source has no effect on the text. Angle brackets mark what the author fills in, and a
  // bar separates alternatives, as in "set|add|subtract". The bar after "grid:" is different: it
  // is YAML's own sign for a block of literal lines. The map sorts by key, so the order of entries
  // here does not matter.
  static const std::map<std::string_view, std::string_view> shapes = {
      {"parameters",
       "parameters:\n  population: {type: int, default: 125, min: 0, max: 200}\n# read as: spawn: {seed: "
       "param.population}  or  expr: \"count * param.rate\""},
      {"environment",
       "environment:\n  type: grid2d\n  layers:\n    wall: {type: int}\n  blocked_by: wall\n  map:\n    legend: {\"#\": "
       "{wall: 1}, \".\": {}, S: {marker: start}}\n    grid: |\n      ###\n      #S.\n      ###"},
      {"environment_layer",
       "<layer>: {type: int|float, init: <number>}  # or: init: {expr: \"10 - euclidean(cell, marker(nest))\"}"},
      {"environment_topology",
       "environment:\n  type: topology\n  nodes: {layout: coordinates, file: seed/nodes.csv}\n  edges: {file: "
       "seed/edges.csv}\n  layers:\n    footfall: {type: int}\n  edge_attributes:\n    run_time: {type: float, default: "
       "1}\n  weight: run_time"},
      {"environment_rule",
       "rules:\n  - {layer: chemical, diffuse: 0.5}\n  - {layer: chemical, decay: 0.1, every: 2}\n  - {layer: alive, "
       "set: \"if(count_neighbours(alive, cell) == 3, 1, 0)\", where: \"cell_value(wall, cell) == 0\"}"},
      {"location", "fields:\n  locations:\n    - {name: position, tracked: true}\n    - {name: destination}"},
      {"move", "{type: move, direction: dir_north}  # or: {type: move, to: \"marker(goal)\"}"},
      {"environment_write", "{type: update, field: env.has_pellet, at: position, operator: set, value: 0}"},
      {"condition", "{ field: <name>, operator: is|is_not|atLeast|atMost, value: <v> }"},
      {"update", "{ type: update, field: <name>, operator: set|add|subtract, value: <number> }"},
      {"transition", "{ type: transition, state: <an existing state of this machine> }"},
      {"emit_message", "{ type: emit_message, target: sender|<reference slot>, message: <MessageName> }"},
      {"new_entity", "{ type: new_entity, entity: <an existing machine>, references: { <slot>: self } }"},
      {"set_reference", "{ type: set_reference, reference: <slot>, source: sender }"},
      {"passivate", "{ type: passivate }"},
      {"counter", "counters:\n  - { name: <name>, init: <integer> }"},
      {"measure", "measures:\n  - { name: <name>, init: <number> }"},
      {"probabilities", "probabilities:\n  - [stay, event_0, \u2026]   # one row per Age; weights select the event"},
      {"taxonomy_distribution", "<dimension>:\n  distribution: { A: 0.5, B: 0.5 }   # weights summing to 1"},
      {"taxonomy_weights", "<dimension>:\n  weights: { A: 3, B: 1 }   # integer weights, any sum"},
  };
  // Keys and values are views of literals, so a view taken from this map stays valid after the
  // call that returned it.
  return shapes;
}

// The table built once: the spatial builtins take their terms and shape from the builtin
// signatures, so a new builtin is found without editing the table.
struct Built {
  // In the order of Rows. It is not changed once Table has returned, which is what lets
  // ConceptByKey hand out pointers to its elements.
  std::vector<Concept> corpus;
  // Maps a key to its position in corpus. A position stays right while the vector grows and
  // reallocates during the build, where a pointer would dangle. The transparent comparison
  // std::less<> lets a string_view be looked up without first making a std::string of it.
  std::map<std::string, size_t, std::less<>> by_key;
  // The signatures, one per line. The text is stored here because ShapeOf returns only a view and
  // something has to own the characters.
  std::string spatial_shape;
};

// The single source behind Corpus, ConceptByKey and ShapeOf. Whichever of them is called first
// pays for the build; later calls return the same object. The build reads Rows and the builtin
// signatures but not Shapes, which has its own table.
const Built& Table() {
  // The lambda is called on the spot, so the table can be filled step by step and still be const
  // afterwards. The language runs the initialiser of a local static once, and other threads that
  // arrive meanwhile wait for it to finish. If it throws, the next call tries again.
  static const Built built = [] {
    Built b;
    // Fetched once and used twice, for the shape text here and for the terms of the spatial
    // concept further down.
    const std::vector<std::string> signatures = calc::BuiltinSignatures();
    // The line break goes before each signature except the first, so "f(x)" and "g(y)" give two
    // lines with no empty one at either end. The parentheses are needed: without them the plus
    // would bind to the line break alone, the first signature would be dropped, the text would
    // stay empty, and so every later one would be dropped too. With no signatures the shape is
    // empty.
    for (const std::string& s : signatures) b.spatial_shape += (b.spatial_shape.empty() ? "" : "\n") + s;
    for (const Row& row : Rows()) {
      // Terms is left out here, starts empty and is filled below. The conversions to std::string
      // are spelled out because a string_view does not turn into one implicitly.
      Concept c{.Key = std::string(row.Key), .Title = std::string(row.Title), .Body = std::string(row.Body),
                .Docs = std::string(kDocsSite) + std::string(row.Path)};
      // emplace_back can build the string straight from the view, which push_back would refuse for
      // the same reason as above.
      for (std::string_view term : row.Terms) c.Terms.emplace_back(term);
      // This row has an empty term list in the table and gets all its terms here. The key is
      // compared as text and appears again in ShapeOf, so renaming it means changing the row, this
      // test and that one together; otherwise the concept loses its terms or its shape without any
      // error.
      if (row.Key == "spatial_builtin") {
        for (std::string_view term : kBuiltinReferenceTerms) c.Terms.emplace_back(term);
        // The name is what stands before the first parenthesis: "f(x, g(y))" gives "f". A
        // signature without one is taken whole, because find then returns npos and substr reads to
        // the end. Two signatures of the same name would add the term twice.
        for (const std::string& s : signatures) c.Terms.push_back(s.substr(0, s.find('(')));
      }
      // This must come before the push_back below. The size at this moment is the position the
      // concept is about to take, 0 for "machine" and 1 for "state", and c.Key is still intact,
      // whereas afterwards c has been moved from. For a repeated key, emplace keeps the earlier
      // position.
      b.by_key.emplace(c.Key, b.corpus.size());
      b.corpus.push_back(std::move(c));
    }
    // Positions remain correct however the result is handed over to the static, since they do not
    // refer to the address of the vector.
    return b;
  }();
  return built;
}

}  // namespace

// Returns the shared table itself, not a copy. The reference stays valid for the rest of the run,
// and callers may keep pointers into it.
const std::vector<Concept>& Corpus() { return Table().corpus; }

// Finds a concept by its exact key; terms and titles are not searched. "policy_table" is found,
// while "policy", only a term of that row, gives null. The caller has to check for null, and does
// not own the object it gets.
const Concept* ConceptByKey(std::string_view key) {
  const auto it = Table().by_key.find(key);
  // Table returns the same object at each call, so the iterator above and this end belong to one
  // map and may be compared.
  return it == Table().by_key.end() ? nullptr : &Table().corpus[it->second];
}

// Gives the YAML sample for a concept, or an empty view. An unknown key and a known concept
// without a sample look the same to the caller; ConceptByKey can tell them apart. The view refers
// to static storage, so it may be kept, but it should be read by its length and not as a
// terminated string.
std::string_view ShapeOf(std::string_view key) {
  // Tested before the map because this shape is assembled at run time from the signatures, and
  // follows them when a builtin is added.
  if (key == "spatial_builtin") return Table().spatial_shape;
  // Calls for any other key do not touch Table, so asking for a sample does not build the corpus.
  const auto it = Shapes().find(key);
  // Both results have to be of one type, hence the explicit empty view in place of a null or an
  // empty literal.
  return it == Shapes().end() ? std::string_view() : it->second;
}

}  // namespace ot::editor
