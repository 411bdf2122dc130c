// The event lines the sidecar writes between replies, and what names a target of an operation.
//
//   host.Event(application::Event{.Kind = "change", .Result = change});
//   // {"event":{"kind":"change","result":{...}}}
//
// Records with their JSON field lists; the Host is the one writer of output lines.
#pragma once

#include <optional>
#include <string>
#include <tuple>

#include "base/canonjson/json.h"
#include "base/jsonrecord/record.h"

namespace ot::application {

// What an operation acts on: no scenario id, the operator's home workbench; a scenario id
// alone, the scenario; both, the scenario's experiment. Ids are UUIDs written as 36 lowercase
// characters; both members are always written, empty when absent.
struct Address {
  std::string ScenarioID{};
  std::string ExperimentID{};
  bool operator==(const Address&) const = default;
};

// One event line's content. Kinds: "change", "scenario", "workflow", "workflow-end".
struct Event {
  std::string Kind{};
  std::optional<Address> Identity{};
  std::string Observer{};
  canonjson::Value Result{};  // null: no result
};

// Receives every event the application publishes; the sidecar's line writer implements it.
// Event may be called from any thread, before and after the ready line.
class Host {
 public:
  virtual ~Host() = default;
  virtual void Event(const application::Event& event) = 0;
};

}  // namespace ot::application

template <>
struct ot::jsonrecord::Record<ot::application::Address> {
  static constexpr std::string_view kName = "store.Address";
  static constexpr auto kFields =
      std::tuple{jsonrecord::Field("scenarioId", &ot::application::Address::ScenarioID),
                 jsonrecord::Field("experimentId", &ot::application::Address::ExperimentID)};
};

template <>
struct ot::jsonrecord::Record<ot::application::Event> {
  static constexpr std::string_view kName = "application.Event";
  static constexpr auto kFields =
      std::tuple{jsonrecord::Field("kind", &ot::application::Event::Kind),
                 jsonrecord::Field("identity", &ot::application::Event::Identity, jsonrecord::kOmitEmpty),
                 jsonrecord::Field("observer", &ot::application::Event::Observer, jsonrecord::kOmitEmpty),
                 jsonrecord::Field("result", &ot::application::Event::Result, jsonrecord::kOmitEmpty)};
};
