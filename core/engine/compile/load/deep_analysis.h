// The deep analysis of a compile: the authored elements listed from the decoded document, placed
// at their text positions, bound to what they compiled into, and the runs, sites, gates and state
// facts the connectivity analysis decides from.
//
//   std::vector<model::Element> rows = EnumerateElements(raw.state_machines, order);
//   auto divergences = LocateElements(rows, index);
//   AppendSynthetic(rows, synthetic);             // rows of rewritten update_reference actions
//   AnalyseCompiled(cfg, BuildStage::kHandlers);  // binds rows, lists runs/sites/gates/facts
//
// Never fails: what cannot be placed or bound is recorded in the rows.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/compile/load/config_builder.h"
#include "core/engine/compile/load/passes.h"
#include "core/engine/compile/sourcewalk/decl_order.h"
#include "core/engine/model/authoring/machine.h"
#include "core/engine/model/config.h"
#include "core/engine/model/deep_analysis.h"
#include "core/engine/model/provenance/element_index.h"

namespace ot::load {

// One step of a chain from the document down: the kind of row and its Index among its siblings.
struct ChainStep {
  model::ElementKind Kind{};
  int64_t Index = 0;
};

// The rows of every authored element in pre-order, machines in declared order, states in their
// machine's declared order.
std::vector<model::Element> EnumerateElements(const authoring::RawStateMachines& machines,
                                              const sourcewalk::DeclOrder& order);

// The key texts that list rows under some kind of row ("states", "events", ...). LocateElements
// places nothing through a key in a breadcrumb's key position with any other text, so a walk
// for it may leave such keys out of its index (sourcewalk::WalkOptions::PairKeys).
std::span<const std::string_view> ListingKeyTexts();

// Sets Position and NamePosition of each row the element index places; returns the null keys and
// items the text holds and the rows no text position holds (merge and alias copies).
std::vector<model::Divergence> LocateElements(std::vector<model::Element>& rows, const provenance::Index& index);

// Appends, for each rewritten update_reference action, a group, a handler and an action row under
// its target machine's row (a synthetic machine row when the target has none).
void AppendSynthetic(std::vector<model::Element>& rows, std::span<const SyntheticHandler> entries);

// Binds the rows to the compiled config and, once machines were converted, lists runs, sites,
// gates and state facts into cfg.DeepAnalysis, which must be set.
void AnalyseCompiled(model::Config& cfg, BuildStage reached);

// The first machine or state child of `parent` named `name`; -1 for none.
model::ElementID NamedChild(std::span<const model::Element> rows, model::ElementID parent, std::string_view name);
// "machine Parcel › state Waiting › event dispatch › action #2"
std::string RowChain(std::span<const model::Element> rows, model::ElementID id);
std::string CrumbChain(std::span<const provenance::Crumb> crumbs);
// The state's selection can never pick event `event` by itself.
bool IsOnlyByRequest(const model::Config& cfg, const model::State& state, model::EventIdx event);

}  // namespace ot::load
