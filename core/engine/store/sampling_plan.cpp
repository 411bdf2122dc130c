// Building a machine's sampling plan from the compiled scenario.
#include "core/engine/store/sampling_plan.h"

#include <cmath>
#include <map>
#include <variant>

#include "base/printfmt/printfmt.h"

namespace ot::store {
namespace {

using model::TaxonomyDefinition;
using model::ValueTypeEnum;
using strategy = taxonomyStrategy;

size_t sz(int64_t n) { return static_cast<size_t>(n); }

Error noStrategy(const TaxonomyDefinition& def) {
  return Error::New(printfmt::Sprintf("taxonomy %q: no sampling strategy defined", def.Name));
}

// Serves both for a table that is absent and for one that is present without keys.
Error noDistTable(const TaxonomyDefinition& def) {
  return Error::New(
      printfmt::Sprintf("taxonomy %q: distribution has no sampling table (BuildSamplingTables was not run)", def.Name));
}

// Returns a copy, so the plan owns its tables and sampling does not reach back into the config.
Result<model::DistTable> distTable(const TaxonomyDefinition& def, const model::DistTable& table) {
  if (table.Keys.empty()) return Fail(noDistTable(def));
  return table;
}

Result<model::DistTable> conditionalTable(const TaxonomyDefinition& def, const std::string& parent) {
  // Two failures are kept apart: a parent value for which no distribution was authored, and one
  // whose distribution exists but has no table built from it.
  if (!def.ConditionalDistributions.contains(parent)) {
    return Fail(
        Error::New(printfmt::Sprintf("taxonomy %q: no conditional distribution for parent value %q", def.Name, parent)));
  }
  const auto it = def.ConditionalTable.find(parent);
  if (it == def.ConditionalTable.end()) return Fail(noDistTable(def));
  return distTable(def, it->second);
}

// The value a keyed step takes for one parent value, as text.
Result<std::string> dependentValue(const TaxonomyDefinition& def, const std::string& parent) {
  // Without lookups this is a keyed-weights step, and the value is the parent's own text; the
  // weight only has to exist. With Weights {gold: 5}, parent gold yields the text gold, and a
  // float field later receives the 5 through numByKey.
  if (def.Lookups.empty()) {
    if (def.Weights.contains(parent)) return parent;
    return Fail(Error::New(printfmt::Sprintf("taxonomy %q: no weight for parent value %q", def.Name, parent)));
  }
  const auto it = def.Lookups.find(parent);
  if (it == def.Lookups.end()) {
    return Fail(Error::New(printfmt::Sprintf("taxonomy %q: no lookup for parent value %q", def.Name, parent)));
  }
  return model::ToString(it->second);
}

Result<model::WeightsTable> weightsTable(const TaxonomyDefinition& def) {
  if (def.WeightsTable.Keys.empty()) {
    return Fail(Error::New(
        printfmt::Sprintf("taxonomy %q: weights have no sampling table (BuildSamplingTables was not run)", def.Name)));
  }
  return def.WeightsTable;
}

// Adds the taxonomy's name around the cause at build time, so sampling can return the stored error
// as it is.
Error wrapStep(const TaxonomyDefinition& def, const Error& err) {
  return printfmt::Errorf("sampling taxonomy %q: %w", def.Name, err);
}

// The key of text t: its registered value index, else its place among the texts appended
// after the registered values, appending it when it is new.
int64_t keyOf(taxonomyStep& step, const TaxonomyDefinition& def, const std::string& t) {
  // With values a and b, the texts b, x, x, y get keys 1, 2, 2 and 3, given that ValueIndex maps b
  // to 1. The keys list becomes a, b, x, y while registered stays 2, which is how writeTaxonomy
  // tells the appended texts apart.
  if (const auto it = def.ValueIndex.find(t); it != def.ValueIndex.end()) return it->second;
  for (size_t k = sz(step.registered); k < step.keys.size(); ++k) {
    if (step.keys[k] == t) return static_cast<int64_t>(k);
  }
  step.keys.push_back(t);
  return static_cast<int64_t>(step.keys.size()) - 1;
}

// May append to step.keys through keyOf, so anything sized by the keys must be built after all
// cases are resolved. A failure is kept in the case, and only rows with that parent value meet it.
dependentCase resolveParent(taxonomyStep& step, const TaxonomyDefinition& def, const std::string& parent) {
  dependentCase c;
  // Independent of the strategy: a float field with both a distribution and lookups draws its key
  // from the distribution but takes its number from the lookup. A parent value without a lookup
  // gives 0.
  if (step.numFromParent) {
    const auto it = def.Lookups.find(parent);
    c.num = it == def.Lookups.end() ? 0 : model::ToFloat(it->second);
  }
  switch (step.strategy) {
    case strategy::strategyLookups:
    case strategy::strategyKeyedWeights: {
      Result<std::string> value = dependentValue(def, parent);
      if (!value.ok()) {
        c.err = wrapStep(def, value.error());
      } else {
        c.key = keyOf(step, def, *value);
      }
      break;
    }
    case strategy::strategyConditional: {
      Result<model::DistTable> table = conditionalTable(def, parent);
      if (!table.ok()) {
        c.err = wrapStep(def, table.error());
      } else {
        c.table = std::move(*table);
      }
      break;
    }
    // These strategies come here only for the number set above; their key does not depend on the
    // parent.
    case strategy::strategyNone:
    case strategy::strategyDistribution:
    case strategy::strategyWeights:
    case strategy::strategyOptions:
      break;
  }
  return c;
}

// Returns a pointer into cfg, valid only as long as the config's map entry, or null for an unknown
// name.
const model::TaxonomyDefinition* taxonomyNamed(const model::Config& cfg, const std::string& name) {
  const auto it = cfg.Taxonomy.find(name);
  return it == cfg.Taxonomy.end() ? nullptr : &it->second;
}

// The order inside matters: the strategy's own keys come first, then the parent values, then one
// case per parent, and last the numbers per key, because both options and cases can append keys.
// Failures are stored in the step or the case, so a machine's plan is complete even when some of
// its taxonomies cannot be sampled.
taxonomyStep newTaxonomyStep(const model::Config& cfg, const model::StateMachine& machine,
                             const TaxonomyDefinition& def, model::FieldIdx field,
                             const std::vector<taxonomyStep>& earlier,
                             const std::map<std::string, int64_t>& stepByName) {
  taxonomyStep step{.name = def.Name,
                    .field = field,
                    .valueType = machine.FieldMapping[sz(field)].ValueType,
                    .strategy = strategyOf(def),
                    .keys = def.Values,
                    .registered = static_cast<int64_t>(def.Values.size())};
  switch (step.strategy) {
    case strategy::strategyNone:
      step.err = wrapStep(def, noStrategy(def));
      break;
    case strategy::strategyDistribution:
      if (Result<model::DistTable> t = distTable(def, def.DistTable); t.ok()) {
        step.dist = std::move(*t);
      } else {
        step.err = wrapStep(def, t.error());
      }
      break;
    case strategy::strategyWeights:
      if (Result<model::WeightsTable> t = weightsTable(def); t.ok()) {
        step.weights = std::move(*t);
      } else {
        step.err = wrapStep(def, t.error());
      }
      break;
    case strategy::strategyOptions:
      // Repeated options keep their repeats, which raises their chance: options a, a, b become two
      // equal keys and one other, so a is drawn two times in three.
      for (const std::string& option : def.Options) step.options.push_back(keyOf(step, def, option));
      break;
    case strategy::strategyConditional:
    case strategy::strategyLookups:
    case strategy::strategyKeyedWeights:
      break;
  }

  // The parent values, in order, of a dependent taxonomy.
  std::vector<std::string> parents;
  // Stays empty, with a parentAbsent reference and n = 0, when the dependency can be resolved
  // neither to an earlier step nor to an int field with a taxonomy. Every row then uses the
  // missing-parent case.
  if (!def.Dependency.empty()) {
    const model::FieldIdx parentField = fieldNamed(machine, def.Dependency);
    const model::TaxonomyDefinition* parentDef = taxonomyNamed(cfg, def.Dependency);
    // An earlier step is preferred to the column because its drawn key can also name a text
    // outside the registered values, or belong to a field that is not an int. For that reason its
    // whole keys list is copied, not just the taxonomy's values.
    if (const auto it = stepByName.find(def.Dependency); it != stepByName.end()) {
      parents = earlier[sz(it->second)].keys;
      step.parent = {.kind = parentKind::parentStep, .step = it->second, .n = static_cast<int64_t>(parents.size())};
    } else if (parentField >= 0 && machine.FieldMapping[sz(parentField)].ValueType == ValueTypeEnum::kInt &&
               parentDef != nullptr) {
      // The cell is read as an index into the parent's registered values, so only those get a
      // case; any other cell content falls to the missing-parent case.
      parents = parentDef->Values;
      step.parent = {.kind = parentKind::parentColumn, .field = parentField, .n = static_cast<int64_t>(parents.size())};
    }
  }

  const bool floatField = step.valueType == ValueTypeEnum::kFloat;
  // Lookups supply the number directly for a float field, which replaces the per-key numbers built
  // further down.
  step.numFromParent = floatField && !def.Lookups.empty();
  if (step.strategy == strategy::strategyConditional || step.strategy == strategy::strategyLookups ||
      step.strategy == strategy::strategyKeyedWeights || step.numFromParent) {
    step.byParent.reserve(parents.size() + 1);
    for (const std::string& parent : parents) step.byParent.push_back(resolveParent(step, def, parent));
    // Goes last so that its index equals parents.size(), the n that parentKey returns for a
    // missing parent: index 3 after three parent values, index 0 when there are none.
    step.byParent.push_back(resolveParent(step, def, ""));
  }
  // Runs after the cases so that keys appended by keyOf get a number too. The list is parallel to
  // step.keys, and a key without a weight gets 0.
  if (floatField && !step.numFromParent) {
    step.numByKey.reserve(step.keys.size());
    for (const std::string& key : step.keys) {
      const auto it = def.Weights.find(key);
      step.numByKey.push_back(it == def.Weights.end() ? 0 : static_cast<double>(it->second));
    }
  }
  return step;
}

// An int attribute: integers as they are, floats truncated toward zero (0 when the float has
// no 64-bit integer part: not finite or out of range), anything else 0.
int64_t attrInt(const model::PlainValue* v) {
  if (v == nullptr) return 0;
  if (const auto* i = std::get_if<int64_t>(v)) return *i;
  if (const auto* f = std::get_if<double>(v)) {
    // The test is written as a negation so that NaN, for which both comparisons are false, is
    // refused as well. Converting a double outside the int64_t range is undefined behaviour; -2^63
    // itself fits, 2^63 does not. Inside the range, 2.9 gives 2 and -2.9 gives -2.
    if (!(*f >= -0x1p63 && *f < 0x1p63)) return 0;
    return static_cast<int64_t>(std::trunc(*f));
  }
  return 0;
}

catalogDerive newCatalogDerive(const model::Catalog& catalog, int64_t attr, model::FieldIdx field, int64_t pick,
                               ValueTypeEnum valueType) {
  catalogDerive d{.field = field, .pick = pick, .valueType = valueType};
  // Exactly one element is appended per entry, even when the entry lacks the attribute, so the
  // drawn entry index can be used directly on the list. Skipping an entry would shift the
  // attributes of all later ones.
  for (const model::CatalogEntry& entry : catalog.Entries) {
    const model::PlainValue* v = entry.Find(attr);
    switch (valueType) {
      case ValueTypeEnum::kInt:
        d.ints.push_back(attrInt(v));
        break;
      case ValueTypeEnum::kFloat:
        d.floats.push_back(v == nullptr ? 0 : model::ToFloat(*v));
        break;
      case ValueTypeEnum::kDimension:
        d.strs.push_back(v == nullptr ? std::string() : model::ToString(*v));
        break;
      case ValueTypeEnum::kAbsent:
        break;
    }
  }
  return d;
}

}  // namespace

// The order of the tests is the precedence when several kinds are authored: a taxonomy with both
// lookups and weights uses the lookups. Only weights consult the dependency to choose between a
// draw and a fixed key.
taxonomyStrategy strategyOf(const TaxonomyDefinition& def) {
  if (!def.Distribution.empty()) return strategy::strategyDistribution;
  if (!def.ConditionalDistributions.empty()) return strategy::strategyConditional;
  if (!def.Lookups.empty()) return strategy::strategyLookups;
  if (!def.Weights.empty()) {
    return def.Dependency.empty() ? strategy::strategyWeights : strategy::strategyKeyedWeights;
  }
  if (!def.Options.empty()) return strategy::strategyOptions;
  return strategy::strategyNone;
}

samplingPlan newSamplingPlan(const model::Config& cfg, const model::StateMachine& machine) {
  samplingPlan plan;
  std::map<std::string, int64_t> stepByName;
  for (const std::string& name : cfg.TaxonomyOrder) {
    const model::TaxonomyDefinition* def = taxonomyNamed(cfg, name);
    const model::FieldIdx f = fieldNamed(machine, name);
    // Names that are unknown, that the machine has no field for, or whose field is not filled at
    // random get no step, and so use no draws.
    if (def == nullptr || f < 0 || machine.Fields[sz(f)].Func != "random") continue;
    // The new step is complete before push_back changes the list, so the reference to the earlier
    // steps stays valid while it is read. Its name is registered only afterwards, which limits
    // stepByName to steps that will already have run.
    plan.taxonomies.push_back(newTaxonomyStep(cfg, machine, *def, f, plan.taxonomies, stepByName));
    stepByName[name] = static_cast<int64_t>(plan.taxonomies.size()) - 1;
  }

  const model::CatalogMap* catalogs = cfg.Catalogs.get();
  std::map<std::string, int64_t> pickByCatalog;
  for (size_t f = 0; f < machine.Fields.size(); ++f) {
    const model::Field& field = machine.Fields[f];
    if (field.CatalogName.empty() || field.Func != "random" || catalogs == nullptr) continue;
    const auto c = catalogs->find(field.CatalogName);
    // Leaving out empty catalogs keeps every pick's n at 1 or more, as the uniform draw needs.
    if (c == catalogs->end() || c->second.Entries.empty()) continue;
    // If several fields pick from one catalog, each has its own draw, and the derived fields
    // follow the last of them in field order.
    pickByCatalog[field.CatalogName] = static_cast<int64_t>(plan.picks.size());
    plan.picks.push_back(
        {.field = static_cast<model::FieldIdx>(f), .n = static_cast<int64_t>(c->second.Entries.size())});
  }
  // A separate pass, so that a derived field may stand before its pick field in the machine. One
  // without a pick or with an unknown attribute is left out, and sampling does not write it.
  for (size_t f = 0; f < machine.Fields.size(); ++f) {
    const model::Field& field = machine.Fields[f];
    if (field.CatalogName.empty() || field.Func != "from_catalog") continue;
    const auto pick = pickByCatalog.find(field.CatalogName);
    if (pick == pickByCatalog.end()) continue;
    // A recorded pick proves that catalogs is non-null and holds this name, so neither needs a new
    // check.
    const model::Catalog& catalog = catalogs->at(field.CatalogName);
    const auto attr = catalog.AttrIndex.find(field.CatalogAttr);
    if (attr == catalog.AttrIndex.end()) continue;
    plan.derived.push_back(newCatalogDerive(catalog, attr->second, static_cast<model::FieldIdx>(f), pick->second,
                                            machine.FieldMapping[f].ValueType));
  }

  for (size_t f = 0; f < machine.Fields.size(); ++f) {
    const model::Field& field = machine.Fields[f];
    generatedField g{
        .field = static_cast<model::FieldIdx>(f), .name = field.Name, .valueType = machine.FieldMapping[f].ValueType};
    if (field.Func == "asset") {
      g.isAsset = true;
      const model::AssetMap* albums = cfg.Assets.get();
      const auto album = albums == nullptr ? model::AssetMap::const_iterator{} : albums->find(field.Album);
      // The null test comes first, so the placeholder iterator is not compared when there are no
      // albums.
      if (albums != nullptr && album != albums->end()) {
        g.asset = album->second;
      } else {
        g.err = Error::New(printfmt::Sprintf("asset field %q: unknown asset album %q", field.Name, field.Album));
      }
    } else if (field.Func == "faker") {
      g.tmpl = field.Template;
    } else {
      continue;
    }
    // Asset and fake-data fields share one list in field order. Both kinds draw from the same
    // stream, so reordering the fields changes the generated values.
    plan.generated.push_back(std::move(g));
  }
  return plan;
}

}  // namespace ot::store
