// The connectivity analysis of a compiled scenario: an abstract run over configurations (a
// machine, a state, passive or not), seeded where entities enter, that fires every run that can
// fire until nothing new turns up. Its findings go into the deep-analysis rows (fired flags,
// state facts, never-fires reasons, verdicts) and into the config's Connectivity tables.
//
//   BuildConnectivity(cfg);   // needs cfg.DeepAnalysis with its runs, sites, gates and facts
//   UniteEnvironment(cfg);    // relates every environment user, for environment snapshots
//
// Never fails; unresolved targets (-1) are skipped. Nothing depends on hash order.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "core/engine/model/config.h"

namespace ot::connectivity {

// Work records listed from the deep-analysis sites.
struct Start {
  model::StateFactsID Source = -1;
  model::MachineIdx Machine = -1;
  model::StateIdx State = -1;
};
struct Create {
  model::SiteID Source = -1;
  model::MachineIdx Machine = -1;
  model::StateIdx State = -1;
};
struct Reply {
  model::SiteID Source = -1;
  model::MessageIdx Message = -1;
};
struct Deliver {
  model::SiteID Source = -1;
  model::MessageIdx Message = -1;
  model::MachineIdx To = -1;
};
struct Worklist {
  std::vector<Start> Starts;
  std::vector<Create> Creates;
  std::vector<Deliver> Delivers;
  std::vector<Reply> Replies;
};

// (message, receiving machine) -> the sending machines, in the order their deliveries were met.
using SendersOf = std::map<std::pair<model::MessageIdx, model::MachineIdx>, std::vector<model::MachineIdx>>;

// One mark per site: its reason and whether it fires only on request.
struct Mark {
  model::NeverFires Reason{};
  bool OnlyByRequest = false;
};

// Runs the search, the marking and the tables; replaces cfg.Connectivity. Does nothing to the
// rows when cfg has no deep analysis.
void BuildConnectivity(model::Config& cfg);

// Marks the environment united and recomputes the relationships; nothing for a config without
// environment or one already united.
void UniteEnvironment(model::Config& cfg);

// The steps, exposed for their tests.
Worklist ListWork(const model::Config& cfg, const model::DeepAnalysis& d);
SendersOf SearchConfigurations(const model::Config& cfg, model::DeepAnalysis& d, const Worklist& work);
void MarkNeverFires(model::DeepAnalysis& d, const Worklist& work, const SendersOf& senders);
std::vector<Mark> ListMarks(const model::DeepAnalysis& d);
void MarkStates(const model::Config& cfg, model::DeepAnalysis& d, const Worklist& work, const std::vector<Mark>& marks);
void RollUpVerdicts(model::DeepAnalysis& d, const std::vector<Mark>& marks);
model::Connectivity BuildConnectivityTables(const model::Config& cfg, const model::DeepAnalysis& d,
                                            const Worklist& work, const SendersOf& senders,
                                            const std::vector<Mark>& marks);
std::vector<model::Relationship> RelateMachines(const model::Connectivity& tables);

// The compiled action of site `site`; nullptr when the site has no bound action row.
const model::Action* SiteAction(const model::Config& cfg, const model::DeepAnalysis& d, const model::SiteRun& site);

// The half-open range of run `run`'s sites; the sites are sorted by run.
std::pair<size_t, size_t> SiteRange(const std::vector<model::SiteRun>& sites, model::RunID run);

}  // namespace ot::connectivity
