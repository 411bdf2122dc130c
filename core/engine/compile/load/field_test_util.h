// The fixture shared by the field conversion tests: a machine "Cow" laid out from a YAML
// fields block, over two taxonomies and a few small catalogs.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "base/errors/error_list.h"
#include "base/yaml/decode.h"
#include "core/engine/compile/load/field.h"
#include "core/engine/compile/load/findings_test_util.h"
#include "core/engine/issue/rule.h"

namespace ot::load::field_testing {

// A catalog with the given attributes and rows (one value per attribute).
inline model::Catalog MakeCatalog(std::string name, std::vector<std::string> attrs,
                                  std::vector<std::vector<model::PlainValue>> rows) {
  model::Catalog catalog{.Name = std::move(name), .AttrNames = attrs};
  for (size_t i = 0; i < attrs.size(); ++i) catalog.AttrIndex[attrs[i]] = static_cast<int64_t>(i);
  for (auto& row : rows) catalog.Entries.push_back(model::CatalogEntry::FromSlots(std::move(row)));
  return catalog;
}

class FieldFixture : public ::testing::Test {
 protected:
  FieldFixture() {
    taxonomies["price"] = model::TaxonomyDefinition{.Name = "price", .Idx = 0};
    taxonomies["breed"] = model::TaxonomyDefinition{.Name = "breed", .Idx = 1};
    catalogs["menu"] = MakeCatalog("menu", {"sku", "price"},
                                   {{std::string("A-1"), 2.5}, {std::string("B-2"), 3.0}, {std::string("C-3"), 1.0}});
    catalogs["empty"] = MakeCatalog("empty", {"sku"}, {});
    // Entry 1 holds numbers only, so it has no label.
    catalogs["unlabelled"] =
        MakeCatalog("unlabelled", {"sku", "price"}, {{std::string("A-1"), 1.0}, {int64_t{7}, 2.0}});
  }

  // Decodes `text` into `raw` (its nodes kept in `doc`).
  void Decode(std::string_view text) {
    raw = {};
    Status decoded = yaml::DecodeText(text, doc, raw, {.known_fields = true});
    ASSERT_TRUE(decoded.ok()) << decoded.error().message();
  }

  // ConvertFields alone, interning into `registry`.
  std::pair<std::vector<model::Field>, std::optional<Error>> Convert(std::string_view text,
                                                                     model::DimensionRegistry& registry) {
    Decode(text);
    return ConvertFields("Cow", taxonomies, &catalogs, registry, warnings, raw);
  }

  // Machine "Cow" laid out as the machine conversion does before its states: fields, families,
  // init checks, rings and the mapping. Every problem found lands in `errors`.
  model::StateMachine Build(std::string_view text, bool passive = false) {
    model::StateMachine m{.Name = "Cow", .Passive = passive};
    Decode(text);
    auto [fields, err] = ConvertFields(m.Name, taxonomies, &catalogs, dimensions, warnings, raw);
    m.Fields = std::move(fields);
    ErrorList list;
    list.Add(err);
    list.Add(ExpandFamilies(m, raw.families, &catalogs));
    list.Add(CheckInitsFinite(m.Name, raw));
    list.Add(ExpandHistories(m));
    list.Add(BuildFieldMapping(m));
    errors = testing::FindingLines(list.Join());
    return m;
  }

  std::map<std::string, model::TaxonomyDefinition> taxonomies;
  model::CatalogMap catalogs;
  model::DimensionRegistry dimensions;
  issue::Warnings warnings;
  yaml::Document doc;
  authoring::RawFields raw;
  std::vector<std::string> errors;  // FindingLines of every step
};

}  // namespace ot::load::field_testing
