// A tool: its definition (`Spec`) and the built tool (`Op`) made from it once at start-up.
//
//   struct StatusArgs { tooling::ScenarioSlugs Slugs; };        // with its jsonrecord field list
//   auto tool = tooling::New(tooling::Spec<StatusArgs, RunStatus>{
//       .Name = "get_run_status",
//       .Description = "Read a scenario's run status.",
//       .Effect = tooling::ReadOnly,
//       .Run = [](const Context& ctx, const tooling::Caller& caller, StatusArgs args) -> Result<RunStatus> {...},
//       .MCP = tooling::MCPView{.Title = "Run status", .Widget = tooling::Widget::RunStatusWidget},
//   });
//   tool->Invoke(ctx, caller, R"({"lab":"acme","workbench":"dev","scenario":"herd"})");   // as an Entry
//   tool->Call(ctx, caller, StatusArgs{});                                               // typed, from code
//
// The argument schema is derived from the argument record's field list (base/jsonschema), so
// the keys a call is decoded with are the ones models and clients are shown. New checks the
// definition and stops the program on a fault of it (a built-in table's programming error).
// An Op never changes after New: any number of calls may run at once, each only parsing,
// validating and decoding its arguments before the spec's Run, which must itself be safe to
// call concurrently. A Run that throws becomes the call's error; nothing escapes a call.
#pragma once

#include <array>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agentics/tooling/arguments.h"
#include "agentics/tooling/binding.h"
#include "agentics/tooling/caller.h"
#include "agentics/tooling/entry.h"
#include "agentics/tooling/fault.h"
#include "agentics/tooling/slash.h"
#include "base/canonjson/json.h"
#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/jsonrecord/record.h"
#include "base/jsonschema/derive.h"
#include "base/jsonschema/schema.h"
#include "base/printfmt/printfmt.h"

namespace ot::tooling {

// The slash-command form of a tool whose result is R.
template <class R>
struct SlashView {
  std::string Name{};                                // "/" and one word
  std::string Usage{};                               // shown after "usage: " when the words do not fit
  std::string Description{};                         // one line for listings
  std::vector<std::string> Args{};                   // the argument names the words fill, in order
  bool Rest = false;                                 // the last name takes the rest of the line
  std::map<std::string, canonjson::Value> Preset{};  // set before the words
  std::function<std::string(const R&)> Format{};     // the reply; required
  std::string Failed{};                              // prefix of a failure reply; empty: "<word> failed"
};

// The definition of a tool with argument record A and result record R.
template <class A, class R>
struct Spec {
  std::string Name{};  // snake_case, unique in the catalog; required
  std::string Description{};
  tooling::Effect Effect = ReadOnly;
  std::function<Result<R>(const Context&, const Caller&, A)> Run{};  // required
  std::optional<MCPView> MCP{};
  bool ModelTool = false;  // offered to models even without an MCP view
  std::optional<SlashView<R>> Slash{};
};

template <class A, class R>
class Op;

template <jsonrecord::FieldRecord A, class R>
std::shared_ptr<const Op<A, R>> New(Spec<A, R> spec);

template <class A, class R>
class Op final : public Entry {
 public:
  // The call path of workflow code: the arguments bound (Bind), written and validated, then Run.
  Result<R> Call(const Context& ctx, const Caller& caller, A args) const {
    OT_ASSIGN_OR_RETURN(A bound, Bind(caller, std::move(args)));
    OT_ASSIGN_OR_RETURN(canonjson::Value::Object arguments, ToObject(bound));
    OT_RETURN_IF_ERROR(ValidateArguments(spec_.Name, schema_, arguments));
    return RunGuarded(ctx, caller, std::move(bound));
  }

  // The bound slugs filled in or checked, for a Run or GraphStep caller whose scope binds;
  // the arguments unchanged otherwise.
  Result<A> Bind(const Caller& caller, A args) const {
    auto [actor, scope] = ScopeOf(caller);
    if (scope == Unscoped || scope_.empty()) return args;
    OT_ASSIGN_OR_RETURN(canonjson::Value::Object arguments, ToObject(args));
    OT_RETURN_IF_ERROR(BindGiven(spec_.Name, arguments, actor, scope, scope_));
    // Decoded over the given record, so members without a JSON key (package files, a step's
    // flags) survive the binding.
    return Decode(spec_.Name, schema_, arguments, std::move(args));
  }

  std::string Description() const override { return spec_.Description; }
  tooling::Effect Effect() const override { return spec_.Effect; }
  Result<std::string> Invoke(const Context& ctx, const Caller& caller, std::string_view text) const override {
    auto [actor, scope] = ScopeOf(caller);
    OT_ASSIGN_OR_RETURN(canonjson::Value::Object arguments, ParseArguments(spec_.Name, text));
    static const std::vector<ScopeField> kNone;
    OT_RETURN_IF_ERROR(BindRaw(spec_.Name, arguments, actor, scope, scope == Unscoped ? kNone : scope_));
    OT_ASSIGN_OR_RETURN(A args, Decode(spec_.Name, schema_, arguments));
    OT_ASSIGN_OR_RETURN(R result, RunGuarded(ctx, caller, std::move(args)));
    Result<std::string> out = jsonrecord::Marshal(result);
    if (!out.ok()) return Fail(printfmt::Errorf("%s: encoding the result: %w", spec_.Name, out.error()));
    return out;
  }
  std::optional<MCPView> MCP() const override { return spec_.MCP; }
  std::string ModelSchema(Scope scope) const override {
    const int index = static_cast<int>(scope);
    if (index < 0 || index >= static_cast<int>(model_.size())) return "";
    return model_[static_cast<size_t>(index)];
  }
  bool ModelTool() const override { return spec_.MCP.has_value() || spec_.ModelTool; }
  std::string Name() const override { return spec_.Name; }
  std::string Schema() const override { return raw_; }
  std::optional<Command> Slash() const override {
    if (!spec_.Slash) return std::nullopt;
    return Command{.Name = spec_.Slash->Name, .Usage = spec_.Slash->Usage, .Description = spec_.Slash->Description};
  }

 private:
  friend std::shared_ptr<const Op<A, R>> New<A, R>(Spec<A, R> spec);

  Op(Spec<A, R> spec, jsonschema::Schema schema, std::vector<ScopeField> scope)
      : spec_(std::move(spec)),
        schema_(std::move(schema)),
        raw_(jsonschema::ToJSON(schema_)),
        scope_(std::move(scope)) {
    model_[0] = raw_;
    const std::string shown = jsonschema::ToJSON(WithoutProperties(schema_, scope_));
    for (size_t i = 1; i < model_.size(); ++i) model_[i] = shown;
  }

  // Validation, then a strict decode (unknown members refused) of the same parsed value.
  static Result<A> Decode(std::string_view name, const jsonschema::Schema& schema,
                          const canonjson::Value::Object& arguments, A args = A{}) {
    OT_RETURN_IF_ERROR(ValidateArguments(name, schema, arguments));
    Status decoded = jsonrecord::FromValue(canonjson::Value{arguments}, args, jsonrecord::Members::kStrict);
    if (!decoded.ok()) return Fail(InvalidArgumentsError(name, decoded.error()));
    return args;
  }

  Result<canonjson::Value::Object> ToObject(const A& args) const {
    Result<std::string> text = jsonrecord::Marshal(args);
    if (!text.ok()) return Fail(printfmt::Errorf("%s: encoding arguments: %w", spec_.Name, text.error()));
    return ParseArguments(spec_.Name, *text);
  }

  Result<R> RunGuarded(const Context& ctx, const Caller& caller, A args) const {
    try {
      return spec_.Run(ctx, caller, std::move(args));
    } catch (const std::exception& e) {
      return Fail(printfmt::Sprintf("%s: the tool failed unexpectedly: %s", spec_.Name, e.what()));
    } catch (...) {
      return Fail(printfmt::Sprintf("%s: the tool failed unexpectedly", spec_.Name));
    }
  }

  std::optional<SlashRunner> Runner() const override {
    if (!spec_.Slash) return std::nullopt;
    const SlashView<R>& view = *spec_.Slash;
    const std::string word = view.Name.empty() ? "" : view.Name.substr(1);
    SlashRunner runner{.Entry = "", .Command = *Slash()};
    runner.Parse = [form = WordForm{.Args = view.Args, .Rest = view.Rest, .Preset = view.Preset}, schema = schema_,
                    name = spec_.Name](std::string_view words) -> std::optional<std::string> {
      std::optional<canonjson::Value::Object> arguments = ReadWords(form, schema, words);
      if (!arguments) return std::nullopt;
      Result<std::string> text = canonjson::Encode(canonjson::Value{*arguments});  // refuses NaN and Inf
      if (!text.ok() || !Decode(name, schema, *arguments).ok()) return std::nullopt;
      return *text;
    };
    runner.Reply = [format = view.Format, prefix = view.Failed.empty() ? word + " failed" : view.Failed, word](
                       std::string_view output, std::string_view failed) -> std::string {
      if (!failed.empty()) return prefix + ": " + std::string(failed);
      R result{};
      Status decoded = jsonrecord::Unmarshal(output, result);
      if (!decoded.ok()) return word + " failed: decoding the result: " + decoded.error().message();
      return format(result);
    };
    return runner;
  }

  Spec<A, R> spec_;
  jsonschema::Schema schema_;
  std::string raw_;
  std::vector<ScopeField> scope_;
  std::array<std::string, 4> model_;  // by Scope value
};

// Builds the tool; call it while the catalog is built (never from a static initialiser). A
// fault of the definition stops the program: no name or no Run, a slash view without Format, a
// preset naming no argument, a schema that cannot be derived (an enum on a member that is not
// text among them), a wrong binding annotation.
template <jsonrecord::FieldRecord A, class R>
std::shared_ptr<const Op<A, R>> New(Spec<A, R> spec) {
  if (spec.Name.empty() || !spec.Run) {
    DefinitionFault(printfmt::Sprintf("tooling: entry %q has no name or no run function", spec.Name));
  }
  if (spec.Slash && !spec.Slash->Format) {
    DefinitionFault(printfmt::Sprintf("tooling: entry %q has a slash command with no formatter", spec.Name));
  }
  Result<jsonschema::Schema> schema = jsonschema::Derive<A>();
  if (!schema.ok()) {
    DefinitionFault(printfmt::Sprintf("tooling: entry %q arguments: %v", spec.Name, schema.error()));
  }
  if (spec.Slash) {
    for (const auto& [name, value] : spec.Slash->Preset) {
      bool declared = false;
      for (const jsonschema::Property& property : schema->Properties) declared = declared || property.Name == name;
      if (!declared) {
        DefinitionFault(
            printfmt::Sprintf("tooling: entry %q slash command presets %q, which is not an argument", spec.Name, name));
      }
    }
  }
  std::vector<ScopeField> scope = ScopeFieldsOf<A>();
  return std::shared_ptr<const Op<A, R>>(new Op<A, R>(std::move(spec), std::move(*schema), std::move(scope)));
}

}  // namespace ot::tooling
