// Golden dumps of the deep analysis, the verdicts, the connectivity tables and the schedule plan
// of small scenarios (testdata/*.yaml); `scripts/test --update-golden` rewrites them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/testing/golden.h"
#include "core/engine/compile/load/compile_test_util.h"
#include "core/engine/compile/load/deep_analysis.h"

namespace ot::connectivity {
namespace {

using nlohmann::ordered_json;

ordered_json Reasons(model::NeverFires reasons) { return model::Names(reasons); }

// The position of a name is its bit number, so the table must follow the bit order of the facts: a
// mask of 5, bits 0 and 2, gives "entry" and "stop".
std::vector<std::string> FactNames(uint16_t facts) {
  static const char* kNames[] = {"entry",        "start",         "stop",
                                 "unreachable",  "passive",       "no_fires_or_passivation",
                                 "ready_active", "ready_passive", "transit_only"};
  std::vector<std::string> out;
  // The bound equals the size of the table; a fact at a higher bit would be left out of the dump
  // without notice.
  for (int bit = 0; bit < 9; ++bit) {
    if (facts & (1u << bit)) out.emplace_back(kNames[bit]);
  }
  return out;
}

// A negative id means there is no element and must not reach the row lookup.
std::string Label(const model::DeepAnalysis& d, model::ElementID id) {
  return id < 0 ? "-" : load::RowChain(d.Elements, id);
}

// Needs a config with its deep analysis, which the test asserts first. The ordered JSON type keeps
// keys in insertion order, so moving a statement here changes the golden files. Lists filled by
// push_back on a fresh key are absent when there are no rows, while "issues" starts as an array
// and shows up even when empty.
ordered_json Dump(const load::LoadResult& r) {
  ordered_json out;
  ordered_json issues = ordered_json::array();
  for (const issue::ValidationIssue& i : r.Issues) {
    if (i.Rule->Code != std::string_view("A0119")) issues.push_back(std::string(i.Rule->Code) + " " + i.Message);
  }
  out["issues"] = issues;
  const model::Config& cfg = *r.Config;
  const model::DeepAnalysis& d = *cfg.DeepAnalysis;
  out["basis"] = static_cast<int>(d.Basis);
  for (size_t id = 0; id < d.Elements.size(); ++id) {
    const model::Element& e = d.Elements[id];
    ordered_json row = {{"row", Label(d, static_cast<model::ElementID>(id))},
                        {"bound", static_cast<int>(e.Bound.State)}};
    // A row without "liveness" is one whose verdict is unknown; a reason is written only when
    // there is one.
    if (e.Verdict.Liveness != model::Liveness::kUnknown) {
      row["liveness"] = static_cast<int>(e.Verdict.Liveness);
      if (!e.Verdict.Reason.Empty()) row["reason"] = Reasons(e.Verdict.Reason);
    }
    if (e.TargetMachine >= 0) row["target_machine"] = e.TargetMachine;
    out["elements"].push_back(row);
  }
  for (const model::Run& run : d.Runs) {
    out["runs"].push_back({{"trigger", Label(d, run.Trigger)},
                           {"gate", run.Gate},
                           {"reason", Reasons(run.Reason)},
                           {"only_by_request", run.OnlyByRequest},
                           {"fired", {run.FiredActive, run.FiredPassive}}});
  }
  for (const model::SiteRun& s : d.Sites) {
    out["sites"].push_back({{"run", s.Run},
                            {"action", Label(d, s.Action)},
                            {"in", s.In},
                            {"passive", s.Passive},
                            {"reason", Reasons(s.Reason)}});
  }
  for (const model::Gate& g : d.Gates) {
    out["gates"].push_back({{"accepted", Label(d, g.Accepted)},
                            {"state", Label(d, g.State)},
                            {"outcome", static_cast<int>(g.Outcome)},
                            {"by", Label(d, g.By)}});
  }
  for (const model::StateFacts& f : d.States) {
    out["states"].push_back({{"state", Label(d, f.State)}, {"facts", FactNames(f.Facts)}});
  }
  const model::Connectivity& c = cfg.Connectivity;
  ordered_json conn;
  // These tables are pinned by row count alone, so a row that changes while the count stays does
  // not alter the dump. Relationships are written out pair by pair.
  conn["receives"] = c.Receives.size();
  conn["transitions"] = c.Transitions.size();
  conn["sends"] = c.Sends.size();
  conn["spawns"] = c.Spawns.size();
  conn["references"] = c.References.size();
  conn["dereferences"] = c.Dereferences.size();
  conn["environment_uses"] = c.EnvironmentUses.size();
  conn["environment_united"] = c.EnvironmentUnited;
  for (const model::Relationship& rel : c.Relationships) {
    ordered_json reasons = ordered_json::array();
    for (model::Reason reason : rel.Reasons) reasons.push_back(static_cast<int>(reason));
    conn["relationships"].push_back({rel.From, rel.To, reasons});
  }
  out["connectivity"] = conn;
  out["partitions"] = cfg.Partitions;
  return out;
}

class Golden : public ::testing::TestWithParam<const char*> {};

TEST_P(Golden, DeepAnalysisVerdictsAndTables) {
  const std::string dir = std::string(OT_TESTDATA_DIR) + "/";
  std::string text;
  {
    // Binary mode hands the bytes to the compile unchanged on every platform.
    FILE* f = std::fopen((dir + GetParam() + ".yaml").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
  }
  const load::LoadResult r = load::testing::Compile(text);
  // Dump dereferences both pointers, so the test has to end here if either is null.
  ASSERT_TRUE(r.Config && r.Config->DeepAnalysis);
  ot::testing::ExpectGolden(dir + GetParam() + ".golden.json", Dump(r).dump(1) + "\n");
}

// Each value names a pair of files, the .yaml input and the .golden.json dump, and doubles as the
// test's name, for which googletest accepts only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Fixtures, Golden, ::testing::Values("groups", "passive_reply", "spawn_cycle", "environment"),
                         [](const auto& fixture) { return std::string(fixture.param); });

}  // namespace
}  // namespace ot::connectivity
