// The scenario document as assembly builds it: only the blocks a quickstart sets, already
// cleaned and checked, with every map keyed by name so that it is written in sorted order.
// `WriteDocument` turns it into YAML text that decodes strictly as the scenario's authored
// configuration.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/errors/error.h"
#include "core/ostrel/theme.h"
#include "features/quickstart/tables.h"

namespace ot::quickstart {

// A value as written: its text and its YAML tag ("!!int", "!!float" or "!!str").
struct Scalar {
  std::string Text{};
  std::string Tag{};
};
Scalar IntScalar(int64_t value);
Scalar FloatScalar(double value);
Scalar TextScalar(std::string value);

struct FieldDoc {
  std::string Name{};
  std::string Func{};    // "default", "faker", "asset" or "random" (taxonomy fields)
  Scalar Init{};           // func "default"
  std::string Template{};  // func "faker"
  std::string Album{};     // func "asset"
};

struct ActionDoc {
  std::string Type{};  // "update" or "transition"
  std::string Field{};
  std::string Operator{};
  Scalar Value{};
  std::string State{};  // transition target
};

struct EventDoc {
  std::string Name{};
  std::vector<ActionDoc> Actions{};
};

struct StateDoc {
  std::string Description{};
  std::vector<EventDoc> Events{};
  std::vector<double> Row{};  // stay, then one per event; empty for a terminal state
  bool Terminal = false;
};

struct MachineDoc {
  int64_t Seed = 0;
  std::string InitState{};
  std::vector<FieldDoc> Taxonomy{}, Counters{}, Measures{}, Dimensions{};
  std::map<std::string, StateDoc> States{};
};

struct TaxonomyDoc {
  std::map<std::string, double> Distribution{};
  std::vector<std::string> Options{};
};

struct MetadataDoc {
  std::string DisplayName{}, Tagline{}, Description{}, Category{}, Domain{};
};

struct ScenarioDoc {
  std::string Name{};
  std::map<std::string, TaxonomyDoc> Taxonomy{};
  MetadataDoc Metadata{};
  std::map<std::string, MachineDoc> Machines{};
  std::vector<const AssetAlbum*> Assets{};  // the albums used, in table order
};

// The document as YAML; fails only when the writer refuses it.
Result<std::string> WriteDocument(const ScenarioDoc& doc);
// The theme file's YAML: the members that are set, under the theme file's keys.
Result<std::string> ThemeYAML(const ostrel::Theme& theme);

}  // namespace ot::quickstart
