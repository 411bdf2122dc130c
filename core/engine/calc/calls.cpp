// Emission of builtin calls: lookup, arity, environment requirements and arguments.
#include <string>
#include <vector>

#include "core/engine/calc/expr_compiler.h"
#include "core/engine/calc/rules.h"

namespace ot::calc {
namespace {

using model::ExprKind;

constexpr std::string_view kNotOnTopologyReason =
    "reads a grid's rows, columns or directions, which a type: topology environment does not have; its "
    "builtins are node, neighbour_at, path_next, in_degree, edge_value, exit_value and find_exit";
constexpr std::string_view kOnLatticeReason =
    "reads grid coordinates, which a topology has only when its nodes are laid out on a grid (nodes: {layout: "
    "grid}); name a node with node(id)";
constexpr std::string_view kOnTopologyReason =
    "reads a topology's nodes and edges, so it needs an environment: of type: topology";

// All builtin names in table order, joined by ", ".
std::string JoinedBuiltinNames() {
  // The list ends up in the error for an unknown function, so it holds table names and no aliases.
  std::string out;
  for (const std::string_view name : BuiltinNames()) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

// Pure builtins that read grid coordinates and so are answered by a topology's own data.
bool AnsweredByTopology(model::ExprFunc fn) {
  // direction also reads a grid but is not listed, because CheckEnvironment refuses it on a
  // topology before this is asked.
  return fn == kExprFuncEuclidean || fn == kExprFuncLocatedAt || fn == kExprFuncRowOf || fn == kExprFuncColOf;
}

// The kind a float or int layer or attribute gives.
ExprKind NamedKind(bool is_float) { return is_float ? ExprKind::kFloat : ExprKind::kInt; }

}  // namespace

// Tells whether the builtin can work in the environment being compiled for. A null graph means
// there is no topology. An empty reason at the end means that no requirement was broken; otherwise
// the reason becomes the tail of the error.
Status ExprCompiler::CheckEnvironment(const Builtin& builtin) const {
  const spatial::Graph* graph = Graph();
  std::string_view reason;
  switch (builtin.On) {
    case Environments::kAnywhere:
      return {};
    case Environments::kNotOnTopology:
      if (graph != nullptr) reason = kNotOnTopologyReason;
      break;
    case Environments::kOnLattice:
      // A topology without columns has no rows or columns to read, so row_of is refused on it.
      // Without a graph the check passes, since only a topology can lack coordinates here.
      if (graph != nullptr && graph->Cols <= 0) reason = kOnLatticeReason;
      break;
    case Environments::kOnTopology:
      if (graph == nullptr) reason = kOnTopologyReason;
      break;
  }
  if (reason.empty()) return {};
  return Violate(ruleExprEnvironmentKind, {src_, std::string(builtin.Name) + "()", reason});
}

// Compiles one call and returns its result kind. Name, argument count and environment are checked
// before an argument is emitted, so an error in the call itself is reported ahead of errors inside
// its arguments. Arguments are emitted in source order and leave their values on the stack; the
// call operation is appended last and takes them off.
KindResult ExprCompiler::EmitCall(const ExprNode& node) {
  const model::ExprFunc fn = LookupBuiltin(node.Text);
  if (fn == 0) return Violate(ruleExprUnknownFunc, {src_, node.Text, JoinedBuiltinNames()});
  const Builtin& builtin = BuiltinAt(fn);
  const int argc = static_cast<int>(node.Args.size());
  // Equality also guards the argument loop, which uses one index for both node.Args and the
  // parameters.
  if (argc != builtin.ParamCount()) {
    return Violate(ruleExprArity, {src_, builtin.Name, builtin.ParamCount(), argc});
  }
  OT_RETURN_IF_ERROR(CheckEnvironment(builtin));

  // Built before the arguments because name arguments write their index into it. -1 means that
  // none was named, as 0 is a usable index.
  model::ExprOp op{.Code = Code(ExprOpCode::kCall), .Func = fn, .Layer = -1, .Machine = -1, .Attr = -1};
  switch (builtin.By) {
    case AnsweredBy::kByCall:
      if (Graph() != nullptr && AnsweredByTopology(fn)) op.Code = Code(ExprOpCode::kCallEnv);
      break;
    case AnsweredBy::kByEnv:
      // Builtins such as neighbour take no name argument and so never reach the environment check
      // in ResolveNameArg. They need this one.
      if (Env() == nullptr) return Violate(ruleExprNeedsEnvironment, {src_, builtin.Name});
      op.Code = Code(ExprOpCode::kCallEnv);
      break;
    case AnsweredBy::kByJump:
      // These leave before the common argument loop, which would evaluate each argument. The
      // operation prepared above is dropped, and the called method emits the arguments and the
      // jumps between them.
      return fn == kExprFuncIf ? EmitIf(node) : EmitLazy(node, fn);
    case AnsweredBy::kByRand:
      op.Code = Code(ExprOpCode::kCallRand);
      break;
    case AnsweredBy::kByLoad:
      // No code is chosen because no call will run: resolving the name pushes the answer as a
      // constant.
      break;
  }
  // manhattan, chebyshev, euclidean and direction measure on the grid's shape (rows, columns,
  // boundary, neighbourhood), which the operation carries so the evaluator needs no config.
  if (Env() != nullptr &&
      (fn == kExprFuncManhattan || fn == kExprFuncChebyshev || fn == kExprFuncEuclidean || fn == kExprFuncDirection)) {
    op.Shape = Env()->Shape();
  }

  // Holds kinds only for values on the stack, while a name argument sets named. For cell_value on
  // a float layer, kinds is {location} and named is float.
  std::vector<ExprKind> kinds;
  ExprKind named = ExprKind::kNone;
  for (int k = 0; k < argc; ++k) {
    const ParamKind param = builtin.Parameter(k);
    bool pushed = false;
    OT_ASSIGN_OR_RETURN(const ExprKind kind, EmitArg(node.Args[k], builtin, param, op, pushed));
    if (pushed) {
      kinds.push_back(kind);
    } else {
      named = kind;
    }
  }

  ExprKind kind = builtin.ResultKind(kinds, named);
  // ResultKind answers int for path_distance whatever the environment, so float edge costs are
  // accounted for here, before the kind is stored in the operation.
  if (fn == kExprFuncPathDistance && Graph() != nullptr && Graph()->FloatCost()) kind = ExprKind::kFloat;
  // The constant is already on the stack, so appending a call would take it off again.
  if (builtin.By == AnsweredBy::kByLoad) return kind;
  // Counts stack values, not source arguments: find_exit takes three arguments, but its attribute
  // is a name, so it pops two.
  const int64_t pops = static_cast<int64_t>(kinds.size());
  op.Argc = pops;
  op.Kind = kind;
  Append(std::move(op), pops);
  return kind;
}

// Emits one argument and returns its kind. On success pushed tells the caller whether a value now
// lies on the stack or the argument only filled a field of op.
KindResult ExprCompiler::EmitArg(const ExprNode& arg, const Builtin& builtin, ParamKind param, model::ExprOp& op,
                                 bool& pushed) {
  const std::string call = std::string(builtin.Name) + "()";
  switch (param) {
    case ParamKind::kParamNumber:
    case ParamKind::kParamInt: {
      pushed = true;
      OT_ASSIGN_OR_RETURN(const ExprKind kind, EmitNumber(arg, call));
      // Only a kind known to be float is refused; a dynamic one passes, since its kind is not
      // known while compiling.
      if (param == ParamKind::kParamInt && kind == ExprKind::kFloat) {
        return Violate(ruleExprArgumentKind, {src_, builtin.Name, "an int", "a float; convert it with floor()"});
      }
      return kind;
    }
    case ParamKind::kParamLocation: {
      pushed = true;
      OT_ASSIGN_OR_RETURN(const ExprKind kind, Emit(arg));
      if (kind != ExprKind::kLocation) {
        return Violate(ruleExprArgumentKind, {src_, builtin.Name, "a location", model::String(kind)});
      }
      return kind;
    }
    case ParamKind::kParamValue:
      pushed = true;
      return Emit(arg);
    case ParamKind::kParamNode:
      // Node ids may be written as numbers or in quotes as well as bare, and are looked up by
      // their text: node(7) finds the node whose id is "7", not the seventh node.
      if (arg.Kind == NodeKind::kNodeNum || arg.Kind == NodeKind::kNodeQuoted || arg.Kind == NodeKind::kNodeName) {
        return ResolveNameArg(arg.Text, builtin, param, op, pushed);
      }
      break;
    case ParamKind::kParamLayer:
    case ParamKind::kParamMachine:
    case ParamKind::kParamMarker:
    case ParamKind::kParamEdgeAttr:
      if (arg.Kind == NodeKind::kNodeName) return ResolveNameArg(arg.Text, builtin, param, op, pushed);
      break;
    case ParamKind::kNoParam:
      return ResolveNameArg(arg.Text, builtin, param, op, pushed);
  }
  return Violate(ruleExprArgumentKind, {src_, builtin.Name, "a bare name", "an expression"});
}

KindResult ExprCompiler::ResolveNameArg(std::string_view name, const Builtin& builtin, ParamKind param,
                                        model::ExprOp& op, bool& pushed) {
  const spatial::Environment* env = Env();
  // marker is answered at load and passes CheckEnvironment without an environment, so this is
  // where it gets refused.
  if (env == nullptr) return Violate(ruleExprNeedsEnvironment, {src_, builtin.Name});
  const spatial::Graph* graph = Graph();
  const auto fail = [&](std::string_view reason) {
    return Violate(ruleExprNameArgument, {src_, builtin.Name, name, reason});
  };
  switch (param) {
    case ParamKind::kParamLayer: {
      const auto it = env->LayerIndex.find(name);
      if (it == env->LayerIndex.end()) return fail("is not a layer of the environment");
      // The layer travels in the operation and pushed stays false; the kind returned becomes the
      // named kind that decides the result of cell_value.
      op.Layer = it->second;
      return NamedKind(env->Layers.at(it->second).Float);
    }
    case ParamKind::kParamMachine: {
      const auto it = event_.Config->StateMachineIndex.find(name);
      if (it == event_.Config->StateMachineIndex.end()) return fail("is not a machine");
      const model::StateMachine& machine = event_.Config->StateMachines.at(it->second);
      // Occupants are counted by a machine's tracked location, so a machine without such a field
      // cannot be asked about.
      if (!machine.TrackedField().second) {
        return fail("has no tracked location field, so no occupancy");
      }
      op.Machine = it->second;
      return ExprKind::kInt;
    }
    case ParamKind::kParamMarker: {
      const auto it = env->Markers.find(name);
      if (it == env->Markers.end()) return fail("is not a marker of the map");
      // The marker's place is known while compiling, so it becomes a location constant, and the
      // call costs no lookup when the program runs.
      pushed = true;
      Push({.Code = Code(ExprOpCode::kPushConst),
            .Kind = ExprKind::kLocation,
            .Const = {.Float = false, .I = it->second.Value()}});
      return ExprKind::kLocation;
    }
    case ParamKind::kParamNode: {
      if (graph == nullptr) return fail("is not the id of a node of the topology");
      const auto it = graph->NodeIndex.find(name);
      if (it == graph->NodeIndex.end()) return fail("is not the id of a node of the topology");
      pushed = true;
      // The node's index in the graph is itself the location value, so a node with index 4 is
      // pushed as location 4.
      Push({.Code = Code(ExprOpCode::kPushConst),
            .Kind = ExprKind::kLocation,
            .Const = {.Float = false, .I = it->second}});
      return ExprKind::kLocation;
    }
    case ParamKind::kParamEdgeAttr: {
      const char* const reason = "is not an edge attribute of the topology (edge_attributes:)";
      if (graph == nullptr) return fail(reason);
      const auto it = graph->AttrIndex.find(name);
      if (it == graph->AttrIndex.end()) return fail(reason);
      op.Attr = it->second;
      return NamedKind(graph->Attrs.at(it->second).Float);
    }
    case ParamKind::kNoParam:
    case ParamKind::kParamNumber:
    case ParamKind::kParamInt:
    case ParamKind::kParamLocation:
    case ParamKind::kParamValue:
      break;
  }
  return fail("is not a name parameter");
}

}  // namespace ot::calc
