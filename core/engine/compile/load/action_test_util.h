// The fixture of the action conversion tests: machines converted from YAML blocks into one
// config (two taxonomies, a catalog, an optional environment), and action lists converted on
// them with their findings as "<code> <path> | <message>" lines.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/yaml/decode.h"
#include "core/engine/compile/load/action.h"
#include "core/engine/compile/load/environment/test_util.h"
#include "core/engine/compile/load/findings_test_util.h"
#include "core/engine/compile/load/machine.h"
#include "core/engine/model/authoring/action.h"
#include "core/engine/model/authoring/machine.h"
#include "core/engine/model/config.h"

namespace ot::load::action_testing {

using Lines = std::vector<std::string>;

inline model::TaxonomyDefinition Taxonomy(std::string name, model::TaxonomyIdx idx, std::vector<std::string> values) {
  model::TaxonomyDefinition def{.Name = std::move(name), .Idx = idx, .Values = values};
  for (size_t i = 0; i < values.size(); ++i) def.ValueIndex[values[i]] = static_cast<int64_t>(i);
  return def;
}

// The machine every table runs on, unless a test adds its own.
inline constexpr std::string_view kCow = R"(
reference: [herd, owner]
fields:
  taxonomy: [{name: breed}]
  families: [{name: stock, family: goods, init: 0}]
  counters: [{name: energy, init: 1}, {name: product}]
  dimensions: [{name: mood}]
  measures: [{name: weight, init: 2.5}]
)";

// Each member of a join as "<code> <path> | <message>", the code and path those of the violation
// found through any wrapping and the message the whole member's text, wrapping included.
inline void AppendDescribed(const Error& err, Lines& out) {
  if (err.is_join()) {
    for (const Error& member : err.causes()) AppendDescribed(member, out);
    return;
  }
  const issue::Violation* v = As<issue::Violation>(err);
  if (v == nullptr) {
    out.push_back(err.message());
    return;
  }
  out.push_back(std::string(v->Rule->Code) + " " + v->Path.String() + " | " + err.message());
}

inline Lines Described(const Result<std::vector<model::Action>>& actions) {
  Lines out;
  if (!actions.ok()) AppendDescribed(actions.error(), out);
  return out;
}

class ActionFixture : public ::testing::Test {
 protected:
  ActionFixture() {
    cfg.Taxonomy["breed"] = Taxonomy("breed", 0, {"angus", "holstein"});
    cfg.Taxonomy["colour"] = Taxonomy("colour", 1, {"red", "3", "1.500000"});
    cfg.TaxonomyNames = {"breed", "colour"};
    cfg.TaxonomyIdxByName = {{"breed", 0}, {"colour", 1}};
    auto catalogs = std::make_shared<model::CatalogMap>();
    model::Catalog goods{.Name = "goods", .AttrNames = {"sku"}};
    goods.AttrIndex["sku"] = 0;
    goods.Entries.push_back(model::CatalogEntry::FromSlots({std::string("apple")}));
    goods.Entries.push_back(model::CatalogEntry::FromSlots({std::string("pear")}));
    (*catalogs)["goods"] = std::move(goods);
    cfg.Catalogs = std::move(catalogs);
  }

  // The environment of `block` (an environment mapping in YAML), converted without findings.
  void SetEnvironment(const std::string& block) {
    environments_.push_back(environment::testing::Compile(block));
    ASSERT_EQ(environments_.back().findings, Lines{});
    cfg.Environment = environments_.back().env;
  }

  // Converts and registers machine `name` from its YAML block; it must convert cleanly.
  void AddMachine(std::string_view name, std::string_view block) {
    authoring::RawStateMachine raw;
    ASSERT_TRUE(yaml::DecodeText(block, docs_.emplace_back(), raw, {.known_fields = true}).ok());
    Status converted = ConvertSingleMachine(name, {}, cfg, warnings, raw);
    ASSERT_TRUE(converted.ok()) << converted.error().message();
  }

  model::StateMachine& Machine(std::string_view name) {
    return cfg.StateMachines[static_cast<size_t>(cfg.StateMachineIndex.at(std::string(name)))];
  }

  // The actions of `list` (a YAML list of actions) on `machine`, in an event or a handler.
  Result<std::vector<model::Action>> Convert(std::string_view list, bool handler = false,
                                             std::string_view machine = "Cow") {
    if (!cfg.StateMachineIndex.contains(machine)) AddMachine("Cow", kCow);
    raw_lists_.emplace_back();
    Status decoded = yaml::DecodeText(list, docs_.emplace_back(), raw_lists_.back(), {.known_fields = true});
    if (!decoded.ok()) return Fail(decoded.error());
    return ConvertActions(raw_lists_.back(), Machine(machine), cfg, handler, Owner(machine), warnings);
  }

  std::vector<authoring::RawAction>& LastRaw() { return raw_lists_.back(); }

  // The one action of `list`, or its findings.
  Lines Findings(std::string_view list, bool handler = false) { return Described(Convert(list, handler)); }

  static provenance::ConfigPath Owner(std::string_view machine) {
    return provenance::ConfigPath::Machine(machine).State("Idle").Event("tick");
  }

  model::Config cfg;
  issue::Warnings warnings;

 private:
  std::deque<yaml::Document> docs_;
  std::deque<std::vector<authoring::RawAction>> raw_lists_;
  std::deque<environment::testing::Compiled> environments_;
};

}  // namespace ot::load::action_testing
