// The differential run: one scenario through the reference interpreter and through the engine
// as shipped, under each variant of its logs and partitions, with everything the run leaves
// behind compared (the event log, the decision log, the environment's snapshots the scenario
// asks for, the evaluation faults by machine, surface, site and outcome, every entity of every
// machine, and every layer and the occupancy of every cell of the environment).
//
//   testgen::Scenario s = testgen::Generate(42);
//   Result<std::string> diff = testgen::Differ(s.YAML, s.Turns, 7);
//   // an error: the scenario does not compile or uses what the reference does not interpret;
//   // an empty text: both sides agree; otherwise the first difference, with the variant.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/errors/error.h"

namespace ot::testgen {

// Compares the runs of `yaml` for `turns` turns from run seed `seed`, with both logs on, with
// both off and with the event log alone, each in the compiled partition plan and in one
// partition holding every machine. `files` (by name) are written into a folder of their own that
// the scenario is read from, and removed afterwards.
Result<std::string> Differ(const std::string& yaml, int64_t turns, uint64_t seed,
                           const std::map<std::string, std::string>& files = {});

}  // namespace ot::testgen
