// LinkRules: the layers' init expressions and the environment's per-turn rules, compiled into
// the config once the machines are linked (expressions may name parameters and markers).
//
// Every rule and every init expression is compiled even after a failure, so that one load
// reports all of them; a rule with any problem is left out of EnvironmentRules.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/errors/error_list.h"
#include "base/printfmt/printfmt.h"
#include "base/yaml/node.h"
#include "base/yaml/resolve.h"
#include "core/engine/calc/compile.h"
#include "core/engine/calc/constant.h"
#include "core/engine/calc/scope.h"
#include "core/engine/compile/load/environment/decoded_value.h"
#include "core/engine/compile/load/environment/environment.h"
#include "core/engine/compile/load/environment/rules.h"
#include "core/engine/issue/rule.h"
#include "core/engine/model/authoring/field.h"
#include "core/engine/model/provenance/config_path.h"

namespace ot::environment {
namespace {

using Program = std::shared_ptr<const model::ExprProgram>;

Error Violate(const issue::Rule& rule, const provenance::ConfigPath& at, std::vector<printfmt::Arg> args) {
  return issue::Violation{rule, at, std::move(args)}.AsError();
}

bool IsScalar(const authoring::RawValue& value) {
  return value.node != nullptr && yaml::Resolve(*value.node).kind == yaml::Kind::kScalar;
}

// Whether an expression key (set, add, where) was given: an empty text counts as absent, as
// does null. A list or mapping counts as given, and is refused where the text is read.
bool GivenText(const authoring::RawValue& value) {
  if (!Given(value)) return false;
  return !IsScalar(value) || !yaml::Resolve(*value.node).value.empty();
}

// The expression text of a given `set`, `add` or `where`: a scalar as written (`add: 1` reads
// "1"); a list or mapping is no expression.
Result<std::string> ExpressionText(const authoring::RawValue& value, std::string_view key,
                                   const provenance::ConfigPath& at) {
  if (IsScalar(value)) return std::string(yaml::Resolve(*value.node).value);
  return Fail(Violate(ruleEnvRuleShape, at,
                      {printfmt::Sprintf("%s: expected an expression text, got %v", key, Printable(value))}));
}

// `every` or `offset`: absent, or a whole number. Anything else would silently run the rule on
// the default schedule, so it is refused.
Result<std::optional<int64_t>> ScheduleNumber(const authoring::RawValue& value, std::string_view key,
                                              const provenance::ConfigPath& at) {
  const DecodedValue decoded = Decode(value);
  if (std::holds_alternative<std::monostate>(decoded)) return std::optional<int64_t>{};
  if (const int64_t* n = std::get_if<int64_t>(&decoded)) return std::optional<int64_t>{*n};
  return Fail(
      Violate(ruleEnvRuleShape, at, {printfmt::Sprintf("%s: %v is not a whole number of turns", key, Printable(value))}));
}

calc::CellScope ScopeOf(const model::Config& cfg) { return calc::CellScope{.Config = &cfg}; }

// A per-cell expression whose result is stored in `layer`: a number, and never a float into
// an int layer (a dynamic result is let through; the runtime narrows it).
Result<Program> CompileCellExpr(std::string_view text, const spatial::Layer& layer, const model::Config& cfg,
                                const provenance::ConfigPath& at) {
  Result<model::ExprProgram> program = calc::CompileExpression(text, ScopeOf(cfg), calc::Want::kWantNumber, at);
  if (!program) return Fail(std::move(program.error()));
  const auto target = layer.Float ? model::ValueTypeEnum::kFloat : model::ValueTypeEnum::kInt;
  if (!calc::WritableTo(*program, target)) return Fail(Violate(ruleEnvRuleKind, at, {text, layer.Name}));
  return std::make_shared<const model::ExprProgram>(std::move(*program));
}

// The rate of a diffuse or decay: a number, or a text that folds to a constant (parameters and
// literals only), from 0 to 1. A rate is a fraction of a value, so the layer must be float; the
// value is judged all the same so that both problems show at once.
Result<double> ConvertRate(std::string_view key, const authoring::RawValue& value, const spatial::Layer& layer,
                           const model::Config& cfg, const provenance::ConfigPath& rule_path) {
  const auto at = rule_path.Property(key);
  ErrorList errors;
  auto refuse = [&](std::string text) { errors.Add(Violate(ruleEnvRuleRate, at, {key, std::move(text)})); };
  auto fail = [&]() -> Result<double> { return Fail(errors.Join().error()); };

  if (!layer.Float) refuse(printfmt::Sprintf("layer %q is int; a fraction of a value needs a float layer", layer.Name));

  double rate = 0;
  const DecodedValue decoded = Decode(value);
  if (const int64_t* n = std::get_if<int64_t>(&decoded)) {
    rate = static_cast<double>(*n);
  } else if (const double* f = std::get_if<double>(&decoded)) {
    rate = *f;
  } else if (IsScalar(value) && yaml::ValueOf(yaml::Resolve(*value.node)).kind == yaml::ValueKind::kString) {
    const std::string text(yaml::Resolve(*value.node).value);
    Result<model::ExprProgram> program = calc::CompileExpression(text, ScopeOf(cfg), calc::Want::kWantNumber, at);
    if (!program) {
      errors.Add(std::move(program.error()));
      return fail();
    }
    const calc::Answer constant = calc::FoldConstant(*program);
    if (constant.Outcome == calc::Outcome::kDivideByZero) {
      refuse(printfmt::Sprintf("%q divides by zero, so it has no value to use as a rate", text));
      return fail();
    }
    if (calc::Fault(constant.Outcome)) {
      refuse(printfmt::Sprintf("%q has no value to use as a rate: evaluating it ends in %s", text,
                            calc::String(constant.Outcome)));
      return fail();
    }
    if (constant.Outcome != calc::Outcome::kOK) {
      refuse(printfmt::Sprintf(
          "%q is not a constant: a rate is fixed when the scenario loads, so its expression may use parameters and "
          "literals only",
          text));
      return fail();
    }
    rate = constant.Value.AsFloat();
  } else {
    refuse(printfmt::Sprintf("%v is not a number, param.<name> or a constant expression", Printable(value)));
    return fail();
  }

  // Written so that NaN fails too.
  if (!(rate >= 0 && rate <= 1)) refuse(printfmt::Sprintf("%v is not a fraction from 0 to 1", rate));
  if (!errors.empty()) return fail();
  return rate;
}

// A set or add: the value expression (under `key`) and the optional where guard, whose kind is
// not checked: any non-zero number selects the cell.
Result<model::Assign> ConvertAssign(model::UpdateOp op, std::string_view key, const authoring::RawValue& expr,
                                    const authoring::RawValue& where, const spatial::Layer& layer,
                                    const model::Config& cfg, const provenance::ConfigPath& rule_path) {
  ErrorList errors;
  model::Assign assign{.Op = op};

  const auto expr_at = rule_path.Property(key);
  if (Result<std::string> text = ExpressionText(expr, key, expr_at); !text) {
    errors.Add(std::move(text.error()));
  } else if (Result<Program> program = CompileCellExpr(*text, layer, cfg, expr_at); !program) {
    errors.Add(std::move(program.error()));
  } else {
    assign.Expr = std::move(*program);
  }

  if (GivenText(where)) {
    const auto where_at = rule_path.Property("where");
    if (Result<std::string> text = ExpressionText(where, "where", where_at); !text) {
      errors.Add(std::move(text.error()));
    } else if (Result<model::ExprProgram> program =
                   calc::CompileExpression(*text, ScopeOf(cfg), calc::Want::kWantNumber, where_at);
               !program) {
      errors.Add(std::move(program.error()));
    } else {
      assign.Where = std::make_shared<const model::ExprProgram>(std::move(*program));
    }
  }

  if (!errors.empty()) return Fail(errors.Join().error());
  return assign;
}

// The step of a rule with exactly one kind, on a compiled layer.
Result<model::RuleStep> ConvertStep(const authoring::RawEnvRule& rule, const spatial::Layer& layer,
                                    const model::Config& cfg, const provenance::ConfigPath& at) {
  if (Given(rule.Diffuse)) {
    OT_ASSIGN_OR_RETURN(const double rate, ConvertRate("diffuse", rule.Diffuse, layer, cfg, at));
    return model::Diffuse{.Rate = rate, .RespectWalls = rule.RespectWalls};
  }
  if (Given(rule.Decay)) {
    OT_ASSIGN_OR_RETURN(const double rate, ConvertRate("decay", rule.Decay, layer, cfg, at));
    return model::Decay{.Rate = rate};
  }
  if (GivenText(rule.Set)) return ConvertAssign(model::UpdateOp::kSet, "set", rule.Set, rule.Where, layer, cfg, at);
  return ConvertAssign(model::UpdateOp::kAdd, "add", rule.Add, rule.Where, layer, cfg, at);
}

// One authored rule. nullopt without an error when its layer was authored but not compiled:
// that layer's own problem was reported with the environment, and the rule has nothing to write.
Result<std::optional<model::EnvironmentRule>> ConvertRule(const authoring::RawEnvRule& authored,
                                                          const authoring::RawEnvironment& block,
                                                          const spatial::Environment& env, const model::Config& cfg,
                                                          const provenance::ConfigPath& at) {
  ErrorList errors;
  model::EnvironmentRule rule{.Every = 1, .Offset = 0};

  const auto layer = env.LayerIndex.find(authored.Layer);
  const bool compiled_layer = layer != env.LayerIndex.end();
  if (compiled_layer) {
    rule.Layer = layer->second;
  } else if (!block.Layers.contains(authored.Layer)) {
    errors.Add(Violate(ruleEnvRuleLayer, at.Property("layer"), {authored.Layer}));
  }

  // The offset is judged against a valid period only.
  bool every_valid = true;
  if (Result<std::optional<int64_t>> every = ScheduleNumber(authored.Every, "every", at.Property("every")); !every) {
    errors.Add(std::move(every.error()));
    every_valid = false;
  } else if (every->has_value()) {
    rule.Every = **every;
    if (rule.Every < 1) {
      errors.Add(Violate(ruleEnvRuleEvery, at.Property("every"), {rule.Every}));
      every_valid = false;
    }
  }
  if (Result<std::optional<int64_t>> offset = ScheduleNumber(authored.Offset, "offset", at.Property("offset"));
      !offset) {
    errors.Add(std::move(offset.error()));
  } else if (offset->has_value()) {
    rule.Offset = **offset;
    if (every_valid && (rule.Offset < 0 || rule.Offset >= rule.Every)) {
      errors.Add(Violate(ruleEnvRulePhase, at.Property("offset"), {rule.Offset, rule.Every}));
    }
  }

  const bool diffuse = Given(authored.Diffuse);
  const bool decay = Given(authored.Decay);
  const int kinds = int{diffuse} + int{decay} + int{GivenText(authored.Set)} + int{GivenText(authored.Add)};
  if (kinds != 1) {
    errors.Add(Violate(ruleEnvRuleShape, at,
                       {printfmt::Sprintf("gives %d of diffuse, decay, set and add; a rule has exactly one", kinds)}));
  } else {
    if (GivenText(authored.Where) && (diffuse || decay)) {
      errors.Add(Violate(ruleEnvRuleShape, at.Property("where"),
                         {"where: guards a set or an add; diffuse and decay step every cell"}));
    } else if (authored.RespectWalls && env.Graph != nullptr) {
      errors.Add(Violate(
          ruleEnvTypeKey, at.Property("respect_walls"),
          {"respect_walls:", "grid2d", "topology", "a topology has no walls: diffusion follows the edges there are"}));
    } else if (authored.RespectWalls && !diffuse) {
      errors.Add(Violate(ruleEnvRuleShape, at.Property("respect_walls"), {"respect_walls: applies to diffuse only"}));
    }
    if (compiled_layer) {
      Result<model::RuleStep> step = ConvertStep(authored, env.Layers.at(static_cast<size_t>(layer->second)), cfg, at);
      if (step) {
        rule.Step = std::move(*step);
      } else {
        errors.Add(std::move(step.error()));
      }
    }
  }

  if (!errors.empty()) return Fail(errors.Join().error());
  if (!compiled_layer) return std::optional<model::EnvironmentRule>{};
  return std::optional<model::EnvironmentRule>{std::move(rule)};
}

}  // namespace

Status LinkRules(const authoring::RawEnvironment& block, model::Config& cfg) {
  // The build driver stores an environment for every environment block; without one there is
  // no layer to compile against.
  if (cfg.Environment == nullptr) return {};
  const spatial::Environment& env = *cfg.Environment;
  ErrorList errors;

  // The slots are made when the first expression compiles: with none, LayerInits stays empty.
  cfg.LayerInits.clear();
  for (size_t i = 0; i < env.Layers.size(); ++i) {
    const spatial::Layer& layer = env.Layers[i];
    const auto authored = block.Layers.find(layer.Name);
    if (authored == block.Layers.end()) continue;
    const std::optional<std::string> text = authoring::InitExpression(authored->second.Init);
    if (!text) continue;
    const auto at = provenance::ConfigPath::Environment().Layer(layer.Name).Property("init");
    if (Result<Program> program = CompileCellExpr(*text, layer, cfg, at); program) {
      if (cfg.LayerInits.empty()) cfg.LayerInits.assign(env.Layers.size(), nullptr);
      cfg.LayerInits[i] = std::move(*program);
    } else {
      errors.Add(std::move(program.error()));
    }
  }

  for (size_t i = 0; i < block.Rules.size(); ++i) {
    const auto at = provenance::ConfigPath::Environment().Rule(static_cast<int>(i));
    Result<std::optional<model::EnvironmentRule>> rule = ConvertRule(block.Rules[i], block, env, cfg, at);
    if (!rule) {
      errors.Add(std::move(rule.error()));
    } else if (rule->has_value()) {
      cfg.EnvironmentRules.push_back(std::move(**rule));
    }
  }
  return errors.Join();
}

}  // namespace ot::environment
