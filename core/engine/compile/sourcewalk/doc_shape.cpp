/*
 * Holds a fixed graph of shapes describing which keys a scenario document may have and what each
 * value looks like. The graph is built bottom-up, then every shape is marked with whether
 * something below it leads to an element. The lookup functions step through the finished graph:
 * KeyShape goes from a record to a key's value, ItemShape from a list or table to its items. Both
 * unwrap optionals on the way in and return null when there is no such step, and null is accepted
 * as input, so calls can be chained without checks.
 */
#include "core/engine/compile/sourcewalk/doc_shape.h"

#include <deque>
#include <map>

namespace ot::sourcewalk {
namespace {

// Owns all shapes and links them by plain pointers. The constructor does the whole build, and
// outside code gets only a const root.
class Table {
 public:
  Table() { Build(); }
  const Shape* root() const { return root_; }

 private:
  // Returns a mutable pointer so that the build can fill in further fields; inner is left null for
  // records, scalars and any.
  Shape* New(ShapeKind kind, const Shape* inner = nullptr) {
    Shape& s = shapes_.emplace_back();
    s.kind = kind;
    s.inner = inner;
    return &s;
  }
  Shape* Record(std::string name, std::string concept_name,
                std::vector<std::pair<std::string, const Shape*>> keys = {}) {
    Shape* s = New(ShapeKind::kRecord);
    s->name = std::move(name);
    s->concept_name = std::move(concept_name);
    s->keys = std::move(keys);
    return s;
  }
  const Shape* Opt(const Shape* s) { return New(ShapeKind::kOptional, s); }
  const Shape* List(const Shape* s) { return New(ShapeKind::kList, s); }
  const Shape* Map(const Shape* s) { return New(ShapeKind::kTable, s); }

  // Leads and Container call each other down the graph and share one `state` map, so each record
  // is answered once per build.
  void Build();
  bool Leads(const Shape* shape, std::map<const Shape*, int>& state);
  bool Container(const Shape* shape, std::map<const Shape*, int>& state);

  // A deque keeps the addresses of its elements when it grows at the end. The shapes point at one
  // another while more are still being added, so a container that moves its elements would leave
  // those pointers dangling.
  std::deque<Shape> shapes_;
  const Shape* root_ = nullptr;
};

// The records of the scenario document. Records the walk never descends into (leaves such as
// actions or conditions) are listed without their keys: no key of theirs leads to an element.
void Table::Build() {
  // Shapes are shared wherever they mean the same, so a pointer tells which shape a value has, not
  // which key it was found under.
  const Shape* scalar = New(ShapeKind::kScalar);
  const Shape* any = New(ShapeKind::kAny);

  const Shape* condition = Record("RawCondition", "condition");
  const Shape* action = Record("RawAction", "action");
  const Shape* matrix = Record("RawProbabilityMatrix", "probabilities");
  const Shape* event =
      Record("RawEvent", "event", {{"name", scalar}, {"conditions", List(condition)}, {"actions", List(action)}});
  const Shape* handler =
      Record("RawHandler", "handler", {{"name", scalar}, {"conditions", List(condition)}, {"actions", List(action)}});
  // Made with New instead of List because own_reader has to be set afterwards, and List returns a
  // const pointer.
  Shape* references = New(ShapeKind::kList, Record("RawReference", "reference"));
  references->own_reader = true;
  // One shape serves both the state and the machine, so a key added here is accepted at both
  // levels.
  const Shape* messages = List(
      Record("RawMessagesAccepted", "message",
             {{"message", scalar}, {"decision", scalar}, {"handlers", List(Opt(handler))}, {"probabilities", matrix}}));
  const Shape* state = Record("RawState", "state",
                              {{"description", scalar},
                               {"decision", scalar},
                               {"events", List(event)},
                               {"probabilities", matrix},
                               {"messages_accepted", messages},
                               {"policy_table", scalar},
                               {"policy_field", scalar},
                               {"passive_on_entry", scalar},
                               {"terminal", scalar},
                               {"dwell", Opt(Record("RawDwell", ""))}});
  // This record has no concept of its own, yet it counts as a container because its lists hold
  // records with the concept "field".
  const Shape* fields = Record("RawFields", "",
                               {{"taxonomy", List(Record("RawTaxonomyField", "field"))},
                                {"catalog", List(Record("RawCatalogField", "field"))},
                                {"families", List(Record("RawFamilyField", "field"))},
                                {"counters", List(Record("RawField", "field"))},
                                {"dimensions", List(Record("RawField", "field"))},
                                {"measures", List(Record("RawField", "field"))},
                                {"timestamp", List(Record("RawTimestampField", "field"))},
                                {"locations", List(Record("RawLocationField", "field"))}});
  const Shape* machine = Record("RawStateMachine", "machine",
                                {{"load_file", scalar},
                                 {"spawn", Opt(Record("RawSpawnPolicy", "spawn"))},
                                 {"reference", references},
                                 {"collections", List(Record("RawCollectionSlot", "collection"))},
                                 {"passive", scalar},
                                 {"init_state", scalar},
                                 {"fields", fields},
                                 {"messages_accepted", messages},
                                 {"states", Map(state)}});
  // The legend is a table of tables of any, which leads to no element, and grid is a scalar. The
  // record is therefore no container, but it is still an element through its own concept.
  const Shape* env_map = Record("RawEnvMap", "environment_map", {{"legend", Map(Map(any))}, {"grid", scalar}});
  const Shape* environment = Record("RawEnvironment", "environment",
                                    {{"name", scalar},
                                     {"type", scalar},
                                     {"boundary", scalar},
                                     {"neighbourhood", scalar},
                                     {"size", List(scalar)},
                                     {"layers", Map(Record("RawEnvLayer", "environment_layer"))},
                                     {"blocked_by", scalar},
                                     {"map", Opt(env_map)},
                                     {"rules", List(Record("RawEnvRule", "environment_rule"))},
                                     {"markers", Map(List(any))},
                                     {"directed", scalar},
                                     {"nodes", Opt(Record("RawEnvNodes", ""))},
                                     {"edges", Opt(Record("RawEnvEdges", ""))},
                                     {"edge_attributes", Map(Record("RawEnvEdgeAttr", ""))},
                                     {"weight", scalar}});
  // Must come last, since it refers to the shapes made above.
  root_ = Record("RawConfig", "",
                 {{"type", scalar},
                  {"name", scalar},
                  {"taxonomy", Map(Record("TaxonomyDefinition", "taxonomy"))},
                  {"catalog", Map(Record("RawCatalogDef", "catalog"))},
                  {"policy_tables", Map(Record("RawPolicyTable", "policy_table", {{"policies", Map(matrix)}}))},
                  {"scheduling", Opt(Record("RawScheduling", ""))},
                  {"timing", Opt(Record("RawTimingConfig", "timing"))},
                  {"metadata", Opt(Record("Metadata", "metadata"))},
                  {"state_machines", Map(machine)},
                  {"assets", Map(Record("RawAssetSpec", ""))},
                  {"environment", Opt(environment)},
                  {"message_cascade_depth", scalar},
                  {"default_turns", scalar},
                  {"run_seed", Opt(scalar)},
                  {"parameters", Map(Record("RawParameter", ""))},
                  {"export", Opt(Record("RawExport", ""))}});

  std::map<const Shape*, int> state_of;  // 1 while being computed, 2 when answered
  // Runs only once the graph is complete, because an answer depends on the keys of everything
  // below. Optionals, lists and tables get their answer stored here as well, not just records.
  for (Shape& s : shapes_) s.container = Container(&s, state_of);
}

// Looks through optionals and at most one list or table level, then asks whether the shape found
// is an element or a record that contains one. A table of lists, such as markers, ends at the
// inner list and gives false.
bool Table::Leads(const Shape* shape, std::map<const Shape*, int>& state) {
  shape = Unwrap(shape);
  if (shape == nullptr) return false;
  if (shape->kind == ShapeKind::kList || shape->kind == ShapeKind::kTable) shape = Unwrap(shape->inner);
  if (shape == nullptr) return false;
  // The concept is tested first, so a leaf record such as RawAction leads to an element although
  // it has no keys.
  if (!shape->concept_name.empty()) return true;
  return shape->kind == ShapeKind::kRecord && Container(shape, state);
}

// For RawState, the keys description and decision are scalars and give false; events is a list of
// records with the concept "event", so the answer is true and the remaining keys are not looked
// at.
bool Table::Container(const Shape* shape, std::map<const Shape*, int>& state) {
  shape = Unwrap(shape);
  if (shape == nullptr) return false;
  if (shape->kind == ShapeKind::kList || shape->kind == ShapeKind::kTable) return Leads(shape->inner, state);
  if (shape->kind != ShapeKind::kRecord) return false;
  // The recursion below may insert into the map, but references to std::map elements stay valid
  // across insertions.
  int& st = state[shape];
  // Stops endless recursion if a record can reach itself: the inner visit adds nothing, and the
  // answer rests on the record's other keys.
  if (st == 1) return false;  // reached again while being answered
  if (st == 2) return shape->container;
  st = 1;
  bool answer = false;
  for (const auto& [key, value] : shape->keys) {
    if (Leads(value, state)) {
      answer = true;
      break;
    }
  }
  // The links between shapes are const, but the objects are non-const elements of shapes_, so
  // writing through the cast is well defined. The field must be written before the state becomes
  // 2, because later visits read it from the shape.
  const_cast<Shape*>(shape)->container = answer;
  state[shape] = 2;
  return answer;
}

const Table& TheTable() {
  // A function-local static is initialised once even when several threads arrive together, and it
  // lives until program exit, so the shape pointers handed out stay valid that long.
  static const Table table;
  return table;
}

}  // namespace

const Shape* RootShape() { return TheTable().root(); }

const Shape* Unwrap(const Shape* shape) {
  while (shape != nullptr && shape->kind == ShapeKind::kOptional) shape = shape->inner;
  return shape;
}

const Shape* KeyShape(const Shape* shape, std::string_view key) {
  shape = Unwrap(shape);
  if (shape == nullptr || shape->kind != ShapeKind::kRecord) return nullptr;
  // The match is exact and case-sensitive; record keys are few, so they are searched in order.
  for (const auto& [name, value] : shape->keys) {
    if (name == key) return value;
  }
  return nullptr;
}

const Shape* ItemShape(const Shape* shape) {
  shape = Unwrap(shape);
  if (shape == nullptr || (shape->kind != ShapeKind::kList && shape->kind != ShapeKind::kTable)) return nullptr;
  return shape->inner;
}

const std::string& ConceptOf(const Shape* shape) {
  // Gives the null case a lasting string to refer to, since the function returns a reference.
  static const std::string kNone;
  shape = Unwrap(shape);
  return shape == nullptr ? kNone : shape->concept_name;
}

bool IsContainer(const Shape* shape) {
  shape = Unwrap(shape);
  return shape != nullptr && shape->container;
}

}  // namespace ot::sourcewalk
