/*
 * Keeps the builtin functions of expressions in one constant table and answers lookups, signatures
 * and result kinds from it. A name goes through LookupBuiltin to a number, the number through
 * BuiltinAt to a row, and the row's methods read its parameter kinds and result rule. No builtin
 * is computed here: who answers a call and which environment it needs are plain data in the row.
 * Nothing is modified after compilation, so the functions can be called in any order and from
 * several threads.
 */
#include "core/engine/calc/builtin.h"

#include <utility>

namespace ot::calc {
namespace {

using enum ParamKind;
using enum ResultRule;
using enum AnsweredBy;
using enum Environments;

// A row's position is its builtin number, so the order must match the kExprFunc constants:
// cell_value stands at index 18 because kExprFuncCellValue is 18. Inserting or moving a row
// renumbers those after it. A new row needs its constant and a larger kBuiltinRows; too many rows
// fail to compile, but too few leave empty rows at the end without an error. Parameter lists
// shorter than three are filled up with zero, which is kNoParam, and ParamCount relies on that.
constexpr std::array<Builtin, kBuiltinRows> kBuiltins = {{
    {},
    {"abs", "absolute value", {kParamNumber}, kResultPromote, kByCall, kAnywhere},
    {"min", "smaller of two values", {kParamNumber, kParamNumber}, kResultPromote, kByCall, kAnywhere},
    {"max", "larger of two values", {kParamNumber, kParamNumber}, kResultPromote, kByCall, kAnywhere},
    {"floor",
     "round down to an integer (the explicit float-to-int conversion)",
     {kParamNumber},
     kResultInt,
     kByCall,
     kAnywhere},
    {"clamp",
     "clamp(x, lo, hi): x limited to [lo, hi]",
     {kParamNumber, kParamNumber, kParamNumber},
     kResultPromote,
     kByCall,
     kAnywhere},
    {"sin", "sine (radians)", {kParamNumber}, kResultFloat, kByCall, kAnywhere},
    {"cos", "cosine (radians)", {kParamNumber}, kResultFloat, kByCall, kAnywhere},
    {"sign", "sign(x): -1, 0 or 1", {kParamNumber}, kResultInt, kByCall, kAnywhere},
    {"manhattan",
     "manhattan(a, b): |Δrow| + |Δcol|, grid steps between two locations (the shortest way round on a "
     "toroidal grid, as for chebyshev, euclidean and direction)",
     {kParamLocation, kParamLocation},
     kResultInt,
     kByCall,
     kNotOnTopology},
    {"chebyshev",
     "chebyshev(a, b): max(|Δrow|, |Δcol|), king-move steps between two locations",
     {kParamLocation, kParamLocation},
     kResultInt,
     kByCall,
     kNotOnTopology},
    {"euclidean",
     "euclidean(a, b): straight-line distance between two locations; on a topology, between two nodes' "
     "x, y coordinates",
     {kParamLocation, kParamLocation},
     kResultFloat,
     kByCall,
     kAnywhere},
    {"direction",
     "direction(a, b): direction from a to b: 0 none, 1 north, 2 east, 3 south, 4 west along the "
     "dominant axis (ties go vertical); under neighbourhood: moore the nearest of eight compass points, "
     "adding 5 north-east, 6 south-east, 7 south-west, 8 north-west",
     {kParamLocation, kParamLocation},
     kResultInt,
     kByCall,
     kNotOnTopology},
    {"located_at",
     "located_at(r, c): the location at grid coordinates (r, c); on a topology, only with nodes: "
     "{layout: grid}, as for row_of and col_of",
     {kParamInt, kParamInt},
     kResultLocation,
     kByCall,
     kOnLattice},
    {"row_of", "row_of(loc): a location's row", {kParamLocation}, kResultInt, kByCall, kOnLattice},
    {"col_of", "col_of(loc): a location's column", {kParamLocation}, kResultInt, kByCall, kOnLattice},
    {"marker",
     "marker(name): the location of a marker of the map",
     {kParamMarker},
     kResultLocation,
     kByLoad,
     kNotOnTopology},
    {"neighbour",
     "neighbour(loc, d): the location one step in direction d",
     {kParamLocation, kParamInt},
     kResultLocation,
     kByEnv,
     kNotOnTopology},
    {"cell_value",
     "cell_value(layer, loc): a layer's value at loc in the selected read frame; node_value is the same "
     "builtin under a topology's name for it",
     {kParamLayer, kParamLocation},
     kResultLayer,
     kByEnv,
     kAnywhere},
    {"is_open",
     "is_open(loc, d): 1 when the neighbour in direction d is on the grid and passable (and, for a "
     "diagonal, so are both cells the step passes beside), else 0",
     {kParamLocation, kParamInt},
     kResultInt,
     kByEnv,
     kNotOnTopology},
    {"out_degree",
     "out_degree(loc): how many ways lead out of loc: on a grid its open neighbours, on a topology the "
     "edges that leave the node (in_degree counts those that arrive)",
     {kParamLocation},
     kResultInt,
     kByEnv,
     kAnywhere},
    {"num_occupants",
     "num_occupants(Machine, loc): how many entities of Machine stand on loc",
     {kParamMachine, kParamLocation},
     kResultInt,
     kByEnv,
     kAnywhere},
    {"path_distance",
     "path_distance(a, b): the shortest passable path's length; on a topology the cheapest path's cost, "
     "the sum of its edges' weight (1 an edge without one), a float when the weight attribute is",
     {kParamLocation, kParamLocation},
     kResultPathCost,
     kByEnv,
     kAnywhere},
    {"path_direction",
     "path_direction(a, b): the first step's direction on that path; 0 when a = b",
     {kParamLocation, kParamLocation},
     kResultInt,
     kByEnv,
     kNotOnTopology},
    {"if",
     "if(cond, a, b): a when cond is non-zero, else b; only the chosen branch is evaluated",
     {kParamNumber, kParamValue, kParamValue},
     kResultValue,
     kByJump,
     kAnywhere},
    {"and",
     "and(a, b): 1 when both are non-zero, else 0; b is evaluated only when a is non-zero",
     {kParamNumber, kParamNumber},
     kResultInt,
     kByJump,
     kAnywhere},
    {"or",
     "or(a, b): 1 when either is non-zero, else 0; b is evaluated only when a is zero",
     {kParamNumber, kParamNumber},
     kResultInt,
     kByJump,
     kAnywhere},
    {"not", "not(a): 1 when a is zero, else 0", {kParamNumber}, kResultInt, kByCall, kAnywhere},
    {"mod",
     "mod(a, b): floored modulo, the result taking the sign of b, so mod(-1, 81) is 80; the % operator",
     {kParamNumber, kParamNumber},
     kResultPromote,
     kByCall,
     kAnywhere},
    {"round", "round to the nearest integer, halves away from zero", {kParamNumber}, kResultInt, kByCall, kAnywhere},
    {"ceil", "round up to an integer", {kParamNumber}, kResultInt, kByCall, kAnywhere},
    {"sqrt", "square root; a negative argument does not evaluate", {kParamNumber}, kResultFloat, kByCall, kAnywhere},
    {"pow", "pow(x, y): x raised to the power y", {kParamNumber, kParamNumber}, kResultFloat, kByCall, kAnywhere},
    {"atan2",
     "atan2(y, x): the angle of the point (x, y) from the positive x axis, in radians",
     {kParamNumber, kParamNumber},
     kResultFloat,
     kByCall,
     kAnywhere},
    {"pi", "pi(): the constant π", {}, kResultFloat, kByCall, kAnywhere},
    {"random",
     "random(): a uniform float in [0, 1), drawn from the run's seeded stream",
     {},
     kResultFloat,
     kByRand,
     kAnywhere},
    {"random_int",
     "random_int(n): a uniform int in [0, n), drawn from the run's seeded stream; n <= 0 does not evaluate",
     {kParamInt},
     kResultInt,
     kByRand,
     kAnywhere},
    {"count_neighbours",
     "count_neighbours(layer, loc): how many of loc's neighbours (4, or 8 under neighbourhood: moore; "
     "across the edge on a toroidal grid) hold a non-zero layer value in the selected read frame, walls "
     "ignored",
     {kParamLayer, kParamLocation},
     kResultInt,
     kByEnv,
     kAnywhere},
    {"sum_neighbours",
     "sum_neighbours(layer, loc): the sum of the layer's values over loc's neighbours, with "
     "count_neighbours's neighbourhood, boundary, wall and read-frame rules",
     {kParamLayer, kParamLocation},
     kResultLayer,
     kByEnv,
     kAnywhere},
    {"node",
     "node(id): the location of a node of the topology; quote an id that is not a plain name or number, "
     "node('0:3')",
     {kParamNode},
     kResultLocation,
     kByLoad,
     kOnTopology},
    {"in_degree",
     "in_degree(loc): how many edges arrive at the node (out_degree is how many leave)",
     {kParamLocation},
     kResultInt,
     kByEnv,
     kOnTopology},
    {"path_next",
     "path_next(a, b): the node the cheapest path from a to b steps to first; b itself when a = b",
     {kParamLocation, kParamLocation},
     kResultLocation,
     kByEnv,
     kOnTopology},
    {"neighbour_at",
     "neighbour_at(loc, i): the node at the far end of loc's i-th leaving edge, counting from 0 in edge "
     "declaration order; with random_int(out_degree(loc)) a random step",
     {kParamLocation, kParamInt},
     kResultLocation,
     kByEnv,
     kOnTopology},
    {"edge_value",
     "edge_value(attr, a, b): an edge attribute on the edge from a to b; of parallel edges the cheapest by "
     "weight, the earliest declared of equals",
     {kParamEdgeAttr, kParamLocation, kParamLocation},
     kResultAttr,
     kByEnv,
     kOnTopology},
    {"exit_value",
     "exit_value(attr, loc, i): an edge attribute on loc's i-th leaving edge, the edge neighbour_at(loc, i) "
     "follows",
     {kParamEdgeAttr, kParamLocation, kParamInt},
     kResultAttr,
     kByEnv,
     kOnTopology},
    {"find_exit",
     "find_exit(attr, loc, v): the index of loc's first leaving edge whose attribute equals v, for "
     "neighbour_at and exit_value; -1 when no edge has it",
     {kParamEdgeAttr, kParamLocation, kParamNumber},
     kResultInt,
     kByEnv,
     kOnTopology},
}};

// Other names for table entries: a topology calls its layer values node values.
constexpr std::array<std::pair<std::string_view, std::string_view>, 1> kBuiltinAliases = {{
    {"node_value", "cell_value"},
}};

// A named layer's or edge attribute's kind as a result: float stays float, all else is int.
model::ExprKind NamedKind(model::ExprKind named) {
  // Dynamic, location and none all read as int here, so a caller that needs to tell them apart
  // must do so before asking for the result kind.
  return named == model::ExprKind::kFloat ? model::ExprKind::kFloat : model::ExprKind::kInt;
}

}  // namespace

std::string_view String(ParamKind kind) {
  // The switch has no default, which lets compilers that check enum switches point out a kind
  // added without a text. The return after it serves values outside the enum.
  switch (kind) {
    case kNoParam:
      return "";
    case kParamNumber:
      return "number";
    case kParamInt:
      return "int";
    case kParamLocation:
      return "location";
    case kParamLayer:
      return "layer";
    case kParamMachine:
      return "machine";
    case kParamMarker:
      return "marker";
    case kParamValue:
      return "value";
    case kParamNode:
      return "node";
    case kParamEdgeAttr:
      return "attribute";
  }
  return "";
}

std::string_view String(ResultRule rule) {
  switch (rule) {
    case kNoRule:
      return "";
    case kResultPromote:
      return "promoted number";
    case kResultInt:
      return "int";
    case kResultFloat:
      return "float";
    case kResultLocation:
      return "location";
    case kResultLayer:
      return "layer kind";
    case kResultValue:
      return "promoted value";
    case kResultAttr:
      return "attribute kind";
    // Reads the same as kResultInt, so the signature of path_distance says int even where the
    // compiler makes the result float.
    case kResultPathCost:
      return "int";
  }
  return "";
}

// Counts up to the first kNoParam, so a gap in a row would hide the parameters after it. The bound
// is tested before the element is read: clamp fills all three slots, and the loop must stop at 3
// without touching Params[3]. For pi the first slot is already kNoParam, giving 0.
int Builtin::ParamCount() const {
  int count = 0;
  while (count < static_cast<int>(kMaxParams) && Params[count] != kNoParam) ++count;
  return count;
}

ParamKind Builtin::Parameter(int index) const {
  // Checking the index first keeps a negative or too large one from reading outside the array.
  // Callers can therefore probe any position and take kNoParam as the end of the list.
  if (index < 0 || index >= ParamCount()) return kNoParam;
  return Params[index];
}

// Built from the kinds alone, not from parameter names: the row for "if" gives "if(number, value,
// value) -> promoted value". A row without parameters gets empty parentheses.
std::string Builtin::Signature() const {
  std::string out(Name);
  out += '(';
  for (int k = 0; k < ParamCount(); ++k) {
    if (k > 0) out += ", ";
    out += String(Params[k]);
  }
  out += ") -> ";
  out += String(Result);
  return out;
}

// The row's rule picks which input counts. The promoting rules look at args, the layer and
// attribute rules look at named, and the fixed rules ignore both. For cell_value, args holds just
// the location's kind, since a layer name leaves no value on the stack, and a float layer passed
// as named gives float. The number and kinds of the arguments are not checked here.
model::ExprKind Builtin::ResultKind(std::span<const model::ExprKind> args, model::ExprKind named) const {
  switch (Result) {
    case kNoRule:
      return model::ExprKind::kNone;
    case kResultPromote:
      return Promote(args);
    case kResultInt:
    case kResultPathCost:
      return model::ExprKind::kInt;
    case kResultFloat:
      return model::ExprKind::kFloat;
    case kResultLocation:
      return model::ExprKind::kLocation;
    case kResultLayer:
    case kResultAttr:
      return NamedKind(named);
    case kResultValue: {
      // With three arguments, as for "if", this drops the condition, so a float condition with two
      // int branches still gives int. With two or fewer the span is used whole, because last(2)
      // requires at least two elements.
      const std::span<const model::ExprKind> last = args.size() > 2 ? args.last(2) : args;
      // Both branches must be locations. A location beside a number falls through to Promote,
      // where it counts as int, so such a mix has to be refused before this call.
      if (last.size() == 2 && last[0] == model::ExprKind::kLocation && last[1] == model::ExprKind::kLocation) {
        return model::ExprKind::kLocation;
      }
      return Promote(last);
    }
  }
  return model::ExprKind::kNone;
}

// A float decides at once, while a dynamic kind is just remembered, because a float may still
// follow: {dynamic, float} gives float, {int, dynamic} gives dynamic. An empty list gives int.
model::ExprKind Promote(std::span<const model::ExprKind> kinds) {
  bool dynamic = false;
  for (const model::ExprKind kind : kinds) {
    if (kind == model::ExprKind::kFloat) return model::ExprKind::kFloat;
    if (kind == model::ExprKind::kDynamic) dynamic = true;
  }
  return dynamic ? model::ExprKind::kDynamic : model::ExprKind::kInt;
}

// The span points into constant data with static lifetime, so it can be kept without copying.
std::span<const Builtin, kBuiltinRows> BuiltinTable() { return kBuiltins; }

// Falling back to row 0 means the reference is valid even for 46 and above. Such a caller sees an
// empty name, no parameters and a result kind of kNone, not an error.
const Builtin& BuiltinAt(model::ExprFunc fn) { return fn < kBuiltinRows ? kBuiltins[fn] : kBuiltins[0]; }

// Replaces an alias first, then searches the names in table order. The number does not record
// which spelling was used: node_value gives 18, and BuiltinName(18) gives cell_value.
model::ExprFunc LookupBuiltin(std::string_view name) {
  for (const auto& [alias, canonical] : kBuiltinAliases) {
    if (name == alias) name = canonical;
  }
  // Starts at 1 because row 0 has an empty name, which an empty search text would otherwise match.
  // The result would still be 0, but keeping row 0 out makes that independent of its contents.
  for (size_t fn = 1; fn < kBuiltinRows; ++fn) {
    if (kBuiltins[fn].Name == name) return static_cast<model::ExprFunc>(fn);
  }
  return 0;
}

// Skipping row 0 shifts the positions by one: element 0 is abs, whose builtin number is 1. Use
// BuiltinTable or BuiltinAt to index by number.
std::vector<Builtin> Builtins() { return {kBuiltins.begin() + 1, kBuiltins.end()}; }

// The views refer to the string literals in the table, so they stay valid after the vector is
// gone. Aliases are not listed, so node_value does not appear although LookupBuiltin accepts it.
std::vector<std::string_view> BuiltinNames() {
  std::vector<std::string_view> names;
  for (size_t fn = 1; fn < kBuiltinRows; ++fn) names.push_back(kBuiltins[fn].Name);
  return names;
}

std::string_view BuiltinName(model::ExprFunc fn) { return BuiltinAt(fn).Name; }

// Line i describes builtin i + 1, in step with BuiltinNames and Builtins. The texts are built anew
// on each call.
std::vector<std::string> BuiltinSignatures() {
  std::vector<std::string> lines;
  for (size_t fn = 1; fn < kBuiltinRows; ++fn) lines.push_back(kBuiltins[fn].Signature());
  return lines;
}

}  // namespace ot::calc
