#include "core/engine/compile/validate/reference_uses.h"

#include <variant>

#include "base/printfmt/printfmt.h"
#include "core/engine/compile/validate/list_at.h"

namespace ot::validate {
namespace {

bool ValidSlot(const model::Config& cfg, const model::SlotRef& slot) {
  const model::StateMachine* owner = ListAt(cfg.StateMachines, slot.Machine);
  return owner != nullptr && ListAt(owner->ReferenceSlots, slot.Slot) != nullptr;
}

// Whether the element a dereference row came from is ever evaluated: an action site that can
// fire in a run that can fire, a run that can fire, or a state's dwell while an active entity
// can be in the state. A dwell is not read under work: turn, which steps every entity each turn.
bool Evaluated(const model::Config& cfg, const model::SiteSource& source) {
  const model::DeepAnalysis empty;
  const model::DeepAnalysis& deep = cfg.DeepAnalysis ? *cfg.DeepAnalysis : empty;
  if (const auto* site = std::get_if<model::SiteSourceSite>(&source)) {
    if (site->ID < 0) return true;  // no source row: nothing rules the use out
    const model::SiteRun* row = ListAt(deep.Sites, site->ID);
    if (row == nullptr || !row->Reason.Empty()) return false;
    const model::Run* run = ListAt(deep.Runs, row->Run);
    return run != nullptr && run->Reason.Empty();
  }
  if (const auto* run_source = std::get_if<model::SiteSourceRun>(&source)) {
    const model::Run* run = ListAt(deep.Runs, run_source->ID);
    return run != nullptr && run->Reason.Empty();
  }
  const auto& state_source = std::get<model::SiteSourceState>(source);
  const model::StateFacts* facts = ListAt(deep.States, state_source.ID);
  return facts != nullptr && (facts->Facts & model::kFactReadyActive) != 0 && cfg.Regime.Work != model::WorkMode::kTurn;
}

}  // namespace

std::string MessageName(const model::Config& cfg, model::MessageIdx message) {
  if (const std::string* name = ListAt(cfg.MessageNames, message)) return *name;
  return printfmt::Sprintf("<message %d>", message);
}

std::vector<slotUse> referenceSlotUses(const model::Config& cfg) {
  std::vector<slotUse> uses;
  for (const model::Send& send : cfg.Connectivity.Sends) {
    const auto* referenced = std::get_if<model::ReferencedEntity>(&send.To);
    if (referenced == nullptr || !send.Mark.Reason.Empty()) continue;
    const model::SlotRef slot{.Machine = send.Machine, .Slot = referenced->Slot};
    if (!ValidSlot(cfg, slot)) continue;
    uses.push_back({.user = send.Machine,
                    .slot = slot,
                    .how = printfmt::Sprintf("emit target for message %q", MessageName(cfg, send.Message)),
                    .inPath = false});
  }
  for (const model::Dereference& row : cfg.Connectivity.Dereferences) {
    if (!ValidSlot(cfg, row.Slot) || !Evaluated(cfg, row.Source)) continue;
    const std::string raw = row.Path ? row.Path->Raw : std::string();
    uses.push_back({.user = row.Machine, .slot = row.Slot, .how = printfmt::Sprintf("path %q", raw), .inPath = true});
  }
  return uses;
}

SlotSet writtenSlots(const model::Config& cfg) {
  SlotSet written;
  for (const auto& [machine, seeding] : cfg.Seeding) {
    const auto* file = std::get_if<model::SeedFromFile>(&seeding);
    if (file == nullptr) continue;
    for (const model::SeedRow& row : file->Rows) {
      for (const model::SeedReference& ref : row.Refs) written.insert({.Machine = machine, .Slot = ref.Slot});
    }
  }
  for (const model::ReferenceWrite& write : cfg.Connectivity.ReferenceWrites) {
    if (write.Mark.Reason.Empty()) written.insert(write.Slot);
  }
  return written;
}

}  // namespace ot::validate
