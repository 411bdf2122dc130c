// Compiling a scenario folder in tests, and reading what the compile found line by line.
//
//   CompileResult r = compile::testing::CompileFolder(OT_TESTDATA_DIR "/parcels");
//   std::cout << compile::testing::Listing(r.Issues);
//   // error A0133 line 4: machine "Event Log": its table "event_log" takes ...
//
// The folder is compiled as a lab opens it: its one scenario file (the YAML file whose `type`
// is ostrel_scenario), with the seed, catalog and topology files it names read beside it.
// Tests that include this header link ot::scenariofile.
#pragma once

#include <string>

#include "core/engine/compile/compile.h"
#include "core/engine/issue/rule.h"
#include "core/engine/issue/validation_issue.h"
#include "core/scenariofile/scenariofile.h"

namespace ot::compile::testing {

// The compile of the folder's scenario file; fails when the folder holds none or several.
inline Result<CompileResult> CompileFolder(const std::string& folder) {
  OT_ASSIGN_OR_RETURN(const std::string path, scenariofile::FindConfig(folder));
  return Compile(FileSource{.Path = path});
}

// One line per issue, in the compile's order: severity, code, "line %d: " when the position is
// known, and the message.
inline std::string Listing(const issue::IssueList& issues) {
  std::string text;
  for (const issue::ValidationIssue& i : issues) {
    text += std::string(issue::String(i.Rule->Severity)) + " " + std::string(i.Rule->Code) + " " + i.String() + "\n";
  }
  return text;
}

}  // namespace ot::compile::testing
