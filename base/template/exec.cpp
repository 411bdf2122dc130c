// The executor: walks the tree over a data value, writing to the output.
#include <string>
#include <utility>
#include <vector>

#include "base/printfmt/printfmt.h"
#include "base/template/funcs.h"
#include "base/template/internal.h"

namespace ot::tmpl {
namespace {

// A value the executor either borrows from the data tree or the template (which outlive the
// execution) or owns (function results, variables): field access then reads without copying.
struct Ref {
  // A null ptr means the value sits in owned. The choice is made again at every get(), so moving a
  // Ref that owns its value leaves no pointer into the old object.
  const Value* ptr = nullptr;
  Value owned;
  Ref() = default;
  explicit Ref(const Value* p) : ptr(p) {}
  explicit Ref(Value v) : owned(std::move(v)) {}
  const Value& get() const { return ptr != nullptr ? *ptr : owned; }
};

// Fields returns pointers, so a missing field needs an absent value that outlives the call.
const Value kAbsent;

// One Executor serves one run. vars_ is a stack: a block notes its size on entry and cuts it back
// on exit, which ends the scope of everything declared inside. The names in it are views of
// strings held by the template tree. start_ marks where this run's output begins, so text already
// in the caller's string doesn't count against max_output.
class Executor {
 public:
  Executor(const Template::State& state, const ExecOptions& options, std::string& out)
      : state_(state), options_(options), out_(out), start_(out.size()) {}

  Status Run(const Value& data) {
    vars_.push_back({"$", data});
    return Walk(state_.root, data);
  }

 private:
  Error Err(size_t pos, std::string_view message) const {
    return PositionError(state_.name, state_.text, pos, message);
  }

  Status Step(size_t pos) {
    // With max_steps 3 the fourth call fails. The output test runs before a node writes, so a
    // single node can overshoot the limit; the next Step, or the check at the end of Walk, then
    // reports it.
    if (++steps_ > options_.max_steps) {
      return Err(pos, printfmt::Sprintf("execution stopped after %d steps", options_.max_steps));
    }
    if (out_.size() - start_ > options_.max_output) {
      return Err(pos, printfmt::Sprintf("output exceeds %d bytes", options_.max_output));
    }
    return {};
  }

  Status Walk(const NodeList& list, const Value& dot) {
    for (const auto& node : list) {
      OT_RETURN_IF_ERROR(Step(node->pos));
      switch (node->type) {
        case NodeType::kText:
          out_ += node->text;
          break;
        case NodeType::kComment:
          break;
        case NodeType::kAction: {
          OT_ASSIGN_OR_RETURN(Ref v, EvalPipeline(node->pipe, dot, true));
          if (node->pipe.decls.empty()) PrintAction(*node, v.get());
          break;
        }
        case NodeType::kIf:
        case NodeType::kWith: {
          // Taken before the pipeline runs, so that a variable declared in the condition goes out
          // of scope together with the body. v must stay alive through the inner Walk, because the
          // body of a with uses it as dot. The status is held back until the stack has been cut.
          const size_t scope = vars_.size();
          OT_ASSIGN_OR_RETURN(Ref v, EvalPipeline(node->pipe, dot, true));
          Status status;
          if (Truth(v.get())) {
            status = Walk(node->body, node->type == NodeType::kWith ? v.get() : dot);
          } else {
            status = Walk(node->else_list, dot);
          }
          vars_.resize(scope);
          OT_RETURN_IF_ERROR(status);
          break;
        }
        case NodeType::kRange:
          OT_RETURN_IF_ERROR(Range(*node, dot));
          break;
      }
    }
    if (out_.size() - start_ > options_.max_output) {
      return Err(list.empty() ? 0 : list.back()->pos, printfmt::Sprintf("output exceeds %d bytes", options_.max_output));
    }
    return {};
  }

  void PrintAction(const Node& node, const Value& v) {
    // A custom printer takes over completely: the escapes worked out by EscapeHTML are not applied
    // to what it writes.
    if (options_.printer != nullptr) {
      options_.printer->Print(node, v, out_);
      return;
    }
    if (!state_.escapes.empty()) {
      // EscapeHTML fills escapes by the same action_index, so the two must agree. A template made
      // by Parse has an empty table and prints plainly.
      const ActionEscape& escape = state_.escapes[node.action_index];
      if (escape.first != Escape::kNone) {
        if (v.kind() == Value::Kind::kString) {
          WriteEscaped(escape, v.string_value(), out_);
        } else {
          WriteEscaped(escape, Print(v), out_);
        }
        return;
      }
    }
    AppendPrint(v, out_);
  }

  Status Range(const Node& node, const Value& dot) {
    const size_t scope = vars_.size();
    // Binding is off because the loop variables take the key and element of each round, not the
    // whole collection. ref lives until the loop ends, since v and the elements may point into it.
    OT_ASSIGN_OR_RETURN(Ref ref, EvalPipeline(node.pipe, dot, false));
    const Value& v = ref.get();
    auto iteration = [&](const Value& key, const Value& elem) -> Status {
      // Each round costs a step of its own, so even a loop with an empty body runs into max_steps.
      OT_RETURN_IF_ERROR(Step(node.pos));
      // Drops the variables of the previous round, including those its body declared, before the
      // new ones are pushed.
      vars_.resize(scope);
      const auto& decls = node.pipe.decls;
      if (decls.size() == 1) vars_.push_back({decls[0], elem});
      if (decls.size() == 2) {
        vars_.push_back({decls[0], key});
        vars_.push_back({decls[1], elem});
      }
      return Walk(node.body, elem);
    };
    Status status;
    bool any = false;
    switch (v.kind()) {
      case Value::Kind::kAbsent:
        break;
      case Value::Kind::kList: {
        int64_t i = 0;
        for (const Value& elem : v.list()) {
          any = true;
          status = iteration(Value(i++), elem);
          // This leaves only the for loop; the stack is still cut back below before the error is
          // returned.
          if (!status.ok()) break;
        }
        break;
      }
      case Value::Kind::kMap:
        for (const auto& [key, elem] : v.map()) {
          any = true;
          status = iteration(Value(key), elem);
          if (!status.ok()) break;
        }
        break;
      case Value::Kind::kBool:
      case Value::Kind::kInt:
      case Value::Kind::kFloat:
      case Value::Kind::kString:
      case Value::Kind::kObject:
        vars_.resize(scope);
        return Err(node.pos, printfmt::Sprintf("range can't iterate over %s", Print(v)));
    }
    vars_.resize(scope);
    OT_RETURN_IF_ERROR(status);
    // Reached for an absent value and for an empty list or map alike: nothing was iterated, so the
    // else branch runs with the outer dot.
    if (!any) {
      OT_RETURN_IF_ERROR(Walk(node.else_list, dot));
      vars_.resize(scope);
    }
    return {};
  }

  Value* FindVar(std::string_view name) {
    // Searches from the newest entry down, so an inner declaration hides an outer one of the same
    // name. The pointer is good only until the stack next changes.
    for (size_t i = vars_.size(); i-- > 0;) {
      if (vars_[i].first == name) return &vars_[i].second;
    }
    return nullptr;
  }

  // Evaluates the pipeline; with `bind`, declares or assigns its variables.
  Result<Ref> EvalPipeline(const Pipeline& pipe, const Value& dot, bool bind) {
    Ref v;
    bool piped = false;
    for (const Command& cmd : pipe.cmds) {
      // The previous result is lent to the command by pointer. v is overwritten only after
      // EvalCommand has returned, so the pointer holds for the whole call.
      OT_ASSIGN_OR_RETURN(v, EvalCommand(cmd, dot, piped ? &v.get() : nullptr));
      piped = true;
    }
    if (bind && !pipe.decls.empty()) {
      // Variables own their values: the stack may grow and reassignments may drop what a
      // borrowed value points into.
      Value owned = v.get();
      for (const std::string& name : pipe.decls) {
        if (pipe.is_assign) {
          if (Value* slot = FindVar(name)) *slot = owned;
        } else {
          vars_.push_back({name, owned});
        }
      }
      // The value is returned as well as stored, so an if or with can test what it has just
      // declared.
      return Ref(std::move(owned));
    }
    return v;
  }

  // Follows a field chain from `start`, borrowing from it.
  Result<const Value*> Fields(const Value* v, const std::vector<std::string>& fields, size_t pos) {
    for (const std::string& field : fields) {
      switch (v->kind()) {
        case Value::Kind::kAbsent:
          // Field access through an absent value stays absent, as a missing key does.
          return &kAbsent;
        case Value::Kind::kMap: {
          auto it = v->map().find(field);
          if (it == v->map().end()) return &kAbsent;
          v = &it->second;
          break;
        }
        case Value::Kind::kBool:
        case Value::Kind::kInt:
        case Value::Kind::kFloat:
        case Value::Kind::kString:
        case Value::Kind::kList:
        case Value::Kind::kObject:
          return Fail(Err(pos, printfmt::Sprintf("can't evaluate field %s in type %s", field, TypeName(*v))));
      }
    }
    return v;
  }

  Result<Ref> EvalOperand(const Operand& op, const Value& dot) {
    switch (op.kind) {
      case Operand::Kind::kDot:
        return Ref(&dot);
      case Operand::Kind::kField: {
        OT_ASSIGN_OR_RETURN(const Value* v, Fields(&dot, op.fields, op.pos));
        return Ref(v);
      }
      case Operand::Kind::kVariable: {
        Value* var = FindVar(op.variable);
        if (var == nullptr) return Fail(Err(op.pos, printfmt::Sprintf("undefined variable %q", op.variable)));
        OT_ASSIGN_OR_RETURN(const Value* v, Fields(var, op.fields, op.pos));
        // Copied rather than borrowed, because later pushes or a scope's end can move or destroy
        // the stack entry while the result is still in use.
        return Ref(*v);
      }
      case Operand::Kind::kLiteral:
        return Ref(&op.literal);
      case Operand::Kind::kFunc:
        return Fail(Err(op.pos, "a function is not a value"));
      case Operand::Kind::kPipe: {
        const size_t scope = vars_.size();
        Result<Ref> v = EvalPipeline(*op.pipe, dot, false);
        vars_.resize(scope);
        if (!v.ok()) return v;
        if (op.fields.empty()) return v;
        OT_ASSIGN_OR_RETURN(const Value* field, Fields(&v->get(), op.fields, op.pos));
        // field may point into the local v, which dies on return, so the value is copied out.
        return Ref(*field);
      }
    }
    return Ref(&kAbsent);
  }

  Result<Ref> EvalCommand(const Command& cmd, const Value& dot, const Value* piped) {
    const Operand& head = cmd.args[0];
    if (head.kind != Operand::Kind::kFunc) return EvalOperand(head, dot);
    // A piped value counts as one more argument and comes last.
    const size_t argc = cmd.args.size() - 1 + (piped != nullptr ? 1 : 0);
    // and / or evaluate their arguments lazily, stopping at the deciding one.
    if (head.func == Func::kAnd || head.func == Func::kOr) {
      if (argc == 0) {
        return Fail(Err(cmd.pos, printfmt::Sprintf("wrong number of args for %s: want at least 1 got 0",
                                                head.func == Func::kAnd ? "and" : "or")));
      }
      Value v;
      for (size_t i = 0; i < argc; ++i) {
        // For "x | and a b", args holds three operands and argc is 3: rounds 0 and 1 evaluate a
        // and b, and round 2 takes x.
        if (i + 1 < cmd.args.size()) {
          OT_ASSIGN_OR_RETURN(Ref arg, EvalOperand(cmd.args[i + 1], dot));
          v = arg.get();
        } else {
          v = *piped;
        }
        // "and" stops at the first false value, "or" at the first true one, and the value itself
        // is returned, not a bool. If none decides, the last value is the result.
        if (Truth(v) != (head.func == Func::kAnd)) return Ref(std::move(v));
      }
      return Ref(std::move(v));
    }
    std::vector<Value> args;
    args.reserve(argc);
    for (size_t i = 1; i < cmd.args.size(); ++i) {
      OT_ASSIGN_OR_RETURN(Ref v, EvalOperand(cmd.args[i], dot));
      args.push_back(v.get());
    }
    if (piped != nullptr) args.push_back(*piped);
    Result<Value> result = CallFunc(head.func, args);
    // CallFunc knows no positions, so its message is rebuilt here with the place of the function
    // name.
    if (!result.ok()) return Fail(Err(head.pos, result.error().message()));
    return Ref(*std::move(result));
  }

  const Template::State& state_;
  const ExecOptions& options_;
  std::string& out_;
  const size_t start_;
  size_t steps_ = 0;
  std::vector<std::pair<std::string_view, Value>> vars_;
};

}  // namespace

Result<Template> Template::Parse(std::string_view name, std::string_view text) {
  auto state = std::make_shared<State>();
  state->name = std::string(name);
  state->text = std::string(text);
  OT_RETURN_IF_ERROR(ParseInto(*state));
  return Template(std::move(state));
}

Result<Template> Template::ParseHTML(std::string_view name, std::string_view text) {
  auto state = std::make_shared<State>();
  state->name = std::string(name);
  state->text = std::string(text);
  OT_RETURN_IF_ERROR(ParseInto(*state));
  // Needs the finished tree and its action count. It rewrites the text nodes but leaves
  // state->text as written, so error positions still match the source.
  OT_RETURN_IF_ERROR(EscapeHTML(*state));
  return Template(std::move(state));
}

Status Template::Execute(const Value& data, std::string& out, const ExecOptions& options) const {
  // Output is appended as the walk goes, so what was written before an error remains in out.
  return Executor(*state_, options, out).Run(data);
}

const std::string& Template::name() const { return state_->name; }
const std::string& Template::text() const { return state_->text; }
const NodeList& Template::Root() const { return state_->root; }
size_t Template::ActionCount() const { return state_->action_count; }
Error Template::ErrorAt(size_t pos, std::string_view message) const {
  return PositionError(state_->name, state_->text, pos, message);
}

}  // namespace ot::tmpl
