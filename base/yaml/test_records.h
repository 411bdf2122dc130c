// A small family of records with every kind of member the decoder supports, shaped like the
// scenario compiler's authored records. Used by the unit tests and by the fuzz target, so that
// an input the fuzzer found can be replayed by a test as it is.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/yaml/yaml.h"

namespace ot::yaml::testing {

struct Timing {
  std::string turn_duration;
  std::string start_time;
};

struct State {
  std::string name;
  int default_turns = 0;
  uint64_t seed = 0;
  int64_t budget = 0;
  double rate = 0;
  bool enabled = false;
  std::vector<std::string> tags;
  std::optional<Timing> timing;
};

struct EffectLists {
  std::vector<std::string> add;
  std::vector<std::string> remove;
};

// Read by a custom reader: a mapping with the keys "add" and "remove", checked by the reader
// itself; the scalar `abort` makes the reader fail with an error of its own.
struct Effects {
  EffectLists lists;
};

struct Scenario {
  std::string title;
  Timing timing;
  std::vector<State> states;
  std::map<std::string, State> regions;
  std::optional<Timing> fallback;
  const Node* extra = nullptr;
  Effects effects;
  std::map<std::string, int> weights;
};

}  // namespace ot::yaml::testing

template <>
struct ot::yaml::Record<ot::yaml::testing::Timing> {
  using T = ot::yaml::testing::Timing;
  static constexpr std::string_view kName = "authoring.RawTimingConfig";
  static constexpr auto kFields =
      std::tuple{Field("turn_duration", &T::turn_duration), Field("start_time", &T::start_time)};
};

template <>
struct ot::yaml::Record<ot::yaml::testing::State> {
  using T = ot::yaml::testing::State;
  static constexpr std::string_view kName = "authoring.RawState";
  static constexpr auto kFields = std::tuple{Field("name", &T::name), Field("default_turns", &T::default_turns),
                                             Field("seed", &T::seed), Field("budget", &T::budget),
                                             Field("rate", &T::rate), Field("enabled", &T::enabled),
                                             Field("tags", &T::tags), Field("timing", &T::timing)};
};

template <>
struct ot::yaml::Record<ot::yaml::testing::EffectLists> {
  using T = ot::yaml::testing::EffectLists;
  static constexpr std::string_view kName = "authoring.RawEffectLists";
  static constexpr auto kFields = std::tuple{Field("add", &T::add), Field("remove", &T::remove)};
};

template <>
struct ot::yaml::Record<ot::yaml::testing::Effects> {
  static constexpr std::string_view kName = "authoring.RawEffects";
  static ot::Status Read(const Node& node, ot::yaml::testing::Effects& out) {
    if (node.kind == Kind::kScalar && node.value == "abort") return ot::Fail("effects: reader gave up");
    if (node.kind != Kind::kMapping) {
      return std::unexpected(TypeError(node, "effects must be a mapping, not a %s", KindName(node.kind)));
    }
    return DecodeKnown(node, "effects", {"add", "remove"}, out.lists);
  }
};

template <>
struct ot::yaml::Record<ot::yaml::testing::Scenario> {
  using T = ot::yaml::testing::Scenario;
  static constexpr std::string_view kName = "authoring.RawScenario";
  static constexpr auto kFields =
      std::tuple{Field("title", &T::title),     Field("timing", &T::timing),     Field("states", &T::states),
                 Field("regions", &T::regions), Field("fallback", &T::fallback), Field("extra", &T::extra),
                 Field("effects", &T::effects), Field("weights", &T::weights)};
};
