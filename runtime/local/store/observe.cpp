#include <string>

#include "base/jsonrecord/record.h"
#include "runtime/local/store/store.h"

template <>
struct ot::jsonrecord::Record<ot::localstore::ProviderKey> {
  using M = ot::localstore::ProviderKey;
  static constexpr std::string_view kName = "localstore.ProviderKey";
  static constexpr auto kFields =
      std::tuple{Field("hint", &M::Hint, kOmitEmpty), Field("environment", &M::Environment)};
};

template <>
struct ot::jsonrecord::Record<ot::localstore::ProviderKeys> {
  using M = ot::localstore::ProviderKeys;
  static constexpr std::string_view kName = "localstore.ProviderKeys";
  static constexpr auto kFields = std::tuple{Field("keys", &M::Keys), Field("preferred", &M::Preferred, kOmitEmpty),
                                             Field("sandbox", &M::Sandbox, kOmitEmpty)};
};

template <>
struct ot::jsonrecord::Record<ot::localstore::State> {
  using M = ot::localstore::State;
  static constexpr std::string_view kName = "localstore.State";
  static constexpr auto kFields = std::tuple{Field("state", &M::Status), Field("error", &M::Error, kOmitEmpty),
                                             Field("turn", &M::Turn), Field("counts", &M::Counts, kOmitEmpty)};
};

namespace ot::localstore {

std::string ToJSON(const ProviderKeys& keys) { return jsonrecord::Marshal(keys).value_or(""); }
std::string ToJSON(const State& state) { return jsonrecord::Marshal(state).value_or(""); }

State Observe(labexperiment::LabExperiment& experiment) {
  labexperiment::Info view = labexperiment::View(experiment);
  if (view.Status == "ready") {
    State state{.Status = "completed", .Turn = view.CurrentTurn};
    for (const auto& [kind, count] : view.EntityCounts) state.Counts[kind] = count;
    return state;
  }
  if (view.Status == "running") return State{.Status = "running"};
  return State{.Status = "failed", .Error = view.Error, .Turn = view.CurrentTurn};
}

}  // namespace ot::localstore
