// The small root blocks of a scenario document that the general decoder reads field by field:
// `metadata`, `timing`, `scheduling`, `export` and the albums of `assets`.
//
//   timing:   {turn_duration: 15m, start_time: "2024-03-01T06:00:00Z"}
//   export:   {event_log: false, snapshots: {entities: true, every: 5}}
//   assets:   {portraits: {format: png, width: 64, height: 64, count: 12}}
//
// These records hold the text as authored; the compile passes judge the values (durations,
// timestamps, scheduling words, album formats and sizes). A key a record does not declare is
// rejected by the strict decode of the document.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/yaml/record.h"

namespace ot::authoring {

// `metadata`: descriptive texts, copied into the compiled scenario unchanged.
struct Metadata {
  std::string display_name;
  std::string tagline;
  std::string description;
  std::string context;
  std::string category;
  std::vector<std::string> tags;
  std::string domain;
  std::string author;
  std::string version;

  bool operator==(const Metadata&) const = default;
};

// `timing`: the simulated time of one turn ("15m", "24h") and the RFC 3339 time of turn zero.
struct RawTimingConfig {
  std::string turn_duration;
  std::string start_time;

  bool operator==(const RawTimingConfig&) const = default;
};

// `scheduling`: the regime's words as written; empty when not given.
struct RawScheduling {
  std::string clock;
  std::string work;
  std::string update;
  std::string order;
  std::string wake_queue;

  bool operator==(const RawScheduling&) const = default;
};

// `export.snapshots`: what a run snapshots and every how many turns (0 when not given).
struct RawSnapshots {
  bool entities = false;
  bool environment = false;
  int every = 0;

  bool operator==(const RawSnapshots&) const = default;
};

// `export`: the two log switches keep absence apart from yes and no, so that the defaults and
// a run's options can apply.
struct RawExport {
  std::optional<bool> event_log;
  std::optional<bool> decision_log;
  std::optional<RawSnapshots> snapshots;

  bool operator==(const RawExport&) const = default;
};

// One album under `assets`. Sizes and the count are 0 when not given.
struct RawAssetSpec {
  std::string prefix;
  std::string format;
  int width = 0;
  int height = 0;
  int duration = 0;
  int count = 0;
  std::string base_url;

  bool operator==(const RawAssetSpec&) const = default;
};

// An album format an asset spec may name, and the sizes its files need.
struct AssetFormat {
  std::string_view Name;
  bool NeedsWidthAndHeight = false;
  bool NeedsDuration = false;
};

inline constexpr std::array<AssetFormat, 5> kAssetFormats{{
    {"png", true, false},
    {"svg", true, false},
    {"mp4", true, true},
    {"pdf", false, false},
    {"wav", false, true},
}};

}  // namespace ot::authoring

template <>
struct ot::yaml::Record<ot::authoring::Metadata> {
  using T = ot::authoring::Metadata;
  static constexpr std::string_view kName = "authoring.Metadata";
  static constexpr auto kFields = std::tuple{Field("display_name", &T::display_name),
                                             Field("tagline", &T::tagline),
                                             Field("description", &T::description),
                                             Field("context", &T::context),
                                             Field("category", &T::category),
                                             Field("tags", &T::tags),
                                             Field("domain", &T::domain),
                                             Field("author", &T::author),
                                             Field("version", &T::version)};
};

template <>
struct ot::yaml::Record<ot::authoring::RawTimingConfig> {
  using T = ot::authoring::RawTimingConfig;
  static constexpr std::string_view kName = "authoring.RawTimingConfig";
  static constexpr auto kFields =
      std::tuple{Field("turn_duration", &T::turn_duration), Field("start_time", &T::start_time)};
};

template <>
struct ot::yaml::Record<ot::authoring::RawScheduling> {
  using T = ot::authoring::RawScheduling;
  static constexpr std::string_view kName = "authoring.RawScheduling";
  static constexpr auto kFields =
      std::tuple{Field("clock", &T::clock), Field("work", &T::work), Field("update", &T::update),
                 Field("order", &T::order), Field("wake_queue", &T::wake_queue)};
};

template <>
struct ot::yaml::Record<ot::authoring::RawSnapshots> {
  using T = ot::authoring::RawSnapshots;
  static constexpr std::string_view kName = "authoring.RawSnapshots";
  static constexpr auto kFields =
      std::tuple{Field("entities", &T::entities), Field("environment", &T::environment), Field("every", &T::every)};
};

template <>
struct ot::yaml::Record<ot::authoring::RawExport> {
  using T = ot::authoring::RawExport;
  static constexpr std::string_view kName = "authoring.RawExport";
  static constexpr auto kFields = std::tuple{Field("event_log", &T::event_log), Field("decision_log", &T::decision_log),
                                             Field("snapshots", &T::snapshots)};
};

template <>
struct ot::yaml::Record<ot::authoring::RawAssetSpec> {
  using T = ot::authoring::RawAssetSpec;
  static constexpr std::string_view kName = "authoring.RawAssetSpec";
  static constexpr auto kFields =
      std::tuple{Field("prefix", &T::prefix),    Field("format", &T::format),     Field("width", &T::width),
                 Field("height", &T::height),    Field("duration", &T::duration), Field("count", &T::count),
                 Field("base_url", &T::base_url)};
};
