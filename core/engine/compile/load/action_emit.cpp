// The message an emit_message or for_each sends: its name registered, the action recorded as
// one of its emit sites, and the payload built.

#include <utility>
#include <vector>

#include "base/printfmt/printfmt.h"
#include "core/engine/compile/load/action_steps.h"
#include "core/engine/compile/load/message_names.h"
#include "core/engine/compile/load/payload.h"
#include "core/engine/compile/load/rules.h"

namespace ot::load {
namespace {

// The payload ready-made for every send when each cell is a literal (an unsent key absent);
// empty as soon as one cell has to be worked out per send.
std::vector<model::PayloadValue> StaticPayload(const std::vector<model::PayloadCell>& cells) {
  std::vector<model::PayloadValue> values;
  values.reserve(cells.size());
  for (const model::PayloadCell& cell : cells) {
    if (std::holds_alternative<std::monostate>(cell)) {
      values.push_back(model::PayloadValue{});
    } else if (const auto* literal = std::get_if<model::Literal>(&cell)) {
      values.push_back(literal->V);
    } else {
      return {};
    }
  }
  return values;
}

}  // namespace

Status RegisterEmit(const ActionSite& site, model::Action& action) {
  const authoring::RawAction& raw = site.raw;
  if (!raw.message.empty()) {
    action.MessageIdx = RegisterMessageName(site.cfg, raw.message);
    site.cfg.MessageSchemas[static_cast<size_t>(action.MessageIdx)].Sites.push_back(
        model::EmitSite{.Machine = site.machine.Name, .Path = site.at});
  }
  if (raw.payload.empty()) return {};
  if (action.MessageIdx < 0) return site.Violate(rulePayloadWithoutMessage, {site.machine.Name});
  Result<std::vector<model::PayloadCell>> cells =
      BuildPayload(site.cfg, action.MessageIdx, model::EmitSite{.Machine = site.machine.Name, .Path = site.at},
                   raw.payload, raw.PayloadOrder, site.machine);
  if (!cells.ok()) return printfmt::Errorf("machine %q: %w", site.machine.Name, cells.error());
  action.Cells = std::move(*cells);
  action.StaticPayload = StaticPayload(action.Cells);
  return {};
}

}  // namespace ot::load
