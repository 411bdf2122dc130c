// The mandatory-tool node: one catalog tool called as a graph step whenever the node is
// reached, and re-applied from its recorded call on replay without calling the tool again.
//
//   auto save = node::NewMandatoryTool(node::MandatoryTool<Draft, SaveArgs, Saved>{
//       .Tool = save_scenario, .Scope = tooling::ScenarioScope,
//       .Args = [](Draft d) { return SaveArgs{.Text = d.Text}; },
//       .Apply = [](Draft d, Saved out, std::optional<Error> failed) -> Result<Draft> {...}});
//   node::MandatoryRun<Draft> step = save->Run(ctx, actor, state);   // record step.Record first,
//   OT_ASSIGN_OR_RETURN(Draft next, step.Apply());                   // then move the state
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "agentics/tooling/caller.h"
#include "agentics/tooling/entry.h"
#include "agentics/tooling/op.h"
#include "agentics/workflows/node/kind.h"
#include "agentics/workflows/node/records.h"
#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/jsonrecord/record.h"
#include "base/printfmt/printfmt.h"
#include "data/models/actor.h"

namespace ot::node {

// The outcome of one visit: the record of the call, the function that folds it into the
// node's own copy of the state, and the call's failure (none on success).
template <class S>
struct MandatoryRun {
  ToolResult Record{};
  std::function<Result<S>()> Apply{};
  std::optional<Error> Failure{};
};

// The part of a mandatory-tool node that does not depend on its tool's records.
template <class S>
class Mandatory {
 public:
  virtual ~Mandatory() = default;
  // The tool as a catalog entry; null when the node has none.
  virtual std::shared_ptr<const tooling::Entry> Entry() const = 0;
  Kind KindOf() const { return kMandatoryTool; }
  // Re-applies a recorded call without calling the tool.
  virtual Result<S> Replay(S state, const ToolResult& recorded) const = 0;
  // A failed call ends on "mandatory-tool.error" rather than failing the run.
  virtual bool RoutesErrors() const = 0;
  // Never changes `state`; nothing thrown by the arguments, the binding or the tool escapes.
  virtual MandatoryRun<S> Run(const Context& ctx, const models::Actor& actor, const S& state) const = 0;
  // The effect key of this visit, when the node has one.
  virtual std::optional<std::string> StepKey(const S& state) const = 0;

 private:
  template <class, class, class>
  friend class MandatoryToolNode;
  Mandatory() = default;
};

// The JSON text of a record; null when it cannot be encoded.
template <class T>
jsonrecord::RawJSON Encode(const T& value) {
  Result<std::string> text = jsonrecord::Marshal(value);
  return jsonrecord::RawJSON(text.ok() ? *text : std::string("null"));
}

template <class S, class In, class Out>
struct MandatoryTool {
  std::shared_ptr<const tooling::Op<In, Out>> Tool{};  // required
  tooling::Scope Scope = tooling::Unscoped;
  std::function<In(S)> Args{};  // absent: the empty arguments
  std::function<Result<S>(S, Out, std::optional<Error>)> Apply{};
  std::function<std::string(S)> Key{};
  bool Recoverable = false;  // a failed call ends on "mandatory-tool.error"
};

template <class S, class In, class Out>
class MandatoryToolNode final : public Mandatory<S> {
 public:
  explicit MandatoryToolNode(MandatoryTool<S, In, Out> spec) : spec_(std::move(spec)) {}

  std::shared_ptr<const tooling::Entry> Entry() const override { return spec_.Tool; }
  bool RoutesErrors() const override { return spec_.Recoverable; }

  std::optional<std::string> StepKey(const S& state) const override {
    if (!spec_.Key) return std::nullopt;
    return spec_.Key(state);
  }

  MandatoryRun<S> Run(const Context& ctx, const models::Actor& actor, const S& state) const override {
    const tooling::Op<In, Out>& tool = *spec_.Tool;
    MandatoryRun<S> run;
    run.Record.Tool = tool.Name();
    run.Record.Mutates = tool.Effect() != tooling::ReadOnly;
    Out out{};
    In args{};
    try {
      if (spec_.Args) args = spec_.Args(state);
      const tooling::Caller caller = tooling::GraphStep{.Actor = actor, .Scope = spec_.Scope};
      Result<In> bound = tool.Bind(caller, args);
      if (bound.ok()) args = *bound;
      run.Record.Input = Encode(args);
      if (!bound.ok()) {
        run.Failure = bound.error();
      } else if (Result<Out> called = tool.Call(ctx, caller, args); !called.ok()) {
        run.Failure = called.error();
      } else if (Result<std::string> text = jsonrecord::Marshal(*called); !text.ok()) {
        run.Failure = printfmt::Errorf("%s: encoding the result: %w", tool.Name(), text.error());
      } else {
        out = *called;
        run.Record.Output = jsonrecord::RawJSON(*text);
      }
    } catch (const std::exception& e) {
      run.Failure = Error::New(e.what());
    } catch (...) {
      run.Failure = Error::New(tool.Name() + ": the step failed unexpectedly");
    }
    if (run.Failure) {
      out = Out{};
      run.Record.Output = {};
      run.Record.Error = run.Failure->message();
      if (run.Record.Input.empty()) run.Record.Input = Encode(args);
    }
    run.Apply = [fold = spec_.Apply, copy = state, out = std::move(out), failure = run.Failure]() {
      return ApplyWith(fold, copy, out, failure);
    };
    return run;
  }

  Result<S> Replay(S state, const ToolResult& recorded) const override {
    if (recorded.Failed()) {
      if (!spec_.Recoverable) {
        return Fail(printfmt::Errorf("a failed call of %s, which ends the run, was recorded as a step", recorded.Tool));
      }
      return apply(std::move(state), Out{}, Error::New(recorded.Error));
    }
    Out out{};
    if (!recorded.Output.empty()) {
      Status decoded = jsonrecord::Unmarshal(recorded.Output.String(), out);
      if (!decoded.ok()) {
        return Fail(printfmt::Errorf("decoding the recorded %s result: %w", recorded.Tool, decoded.error()));
      }
    }
    return apply(std::move(state), std::move(out), std::nullopt);
  }

 private:
  using Fold = std::function<Result<S>(S, Out, std::optional<Error>)>;

  // No Apply leaves the state as it is, whatever the failure.
  static Result<S> ApplyWith(const Fold& fold, S state, Out out, std::optional<Error> failure) {
    if (!fold) return state;
    return fold(std::move(state), std::move(out), std::move(failure));
  }

  Result<S> apply(S state, Out out, std::optional<Error> failure) const {
    return ApplyWith(spec_.Apply, std::move(state), std::move(out), std::move(failure));
  }

  MandatoryTool<S, In, Out> spec_;
};

// Builds the node; the graph holds it as its Mandatory interface.
template <class S, class In, class Out>
std::shared_ptr<const Mandatory<S>> NewMandatoryTool(MandatoryTool<S, In, Out> spec) {
  return std::make_shared<const MandatoryToolNode<S, In, Out>>(std::move(spec));
}

}  // namespace ot::node
