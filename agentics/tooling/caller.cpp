#include "agentics/tooling/caller.h"

#include "base/printfmt/printfmt.h"

namespace ot::tooling {

std::pair<std::optional<models::Actor>, Scope> ScopeOf(const Caller& caller) {
  if (const auto* run = std::get_if<Run>(&caller)) return {run->Actor, run->Scope};
  if (const auto* step = std::get_if<GraphStep>(&caller)) return {step->Actor, step->Scope};
  return {std::nullopt, Unscoped};
}

std::optional<Page> PageOf(const Caller& caller) {
  if (const auto* run = std::get_if<Run>(&caller)) return run->Page;
  return std::nullopt;
}

Error UnknownCallerError(const Caller& caller) {
  // Only the empty caller reaches here; it prints as the type of a nil caller does.
  static constexpr const char* kNames[] = {"<nil>", "tooling.Request", "tooling.Run", "tooling.GraphStep"};
  return Error::New(printfmt::Sprintf("tooling: nil or unknown caller %s", kNames[caller.index()]));
}

}  // namespace ot::tooling
