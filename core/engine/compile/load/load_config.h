// The front door of compilation.
//
//   LoadResult r = LoadConfig(FileSource{.Path = "scenarios/flu.yaml"});
//   for (const auto& i : r.Issues) std::cerr << i.String() << "\n";
//   if (r.Config && issue::ErrorIssues(r.Issues).empty()) Run(*r.Config);
//
// LoadConfig never fails with a bare error: an unreadable file, a text that does not decode, a
// foreign document type and every finding of the build come back as issues, in the order found
// (the document-type warning, then the build's warnings and infos, then its errors). The
// scenario file is read as files::ReadRegularFile reads (a FIFO or device refused without
// blocking) and a text over kMaxScenarioBytes is refused; running out of memory anywhere in the
// compile (std::bad_alloc, std::length_error) is one P1600 issue and no config.
// Any number of loads may run at once; each builds everything it returns afresh, and the
// result owns it: the Config is read-only once returned (a caller that changes it for a run,
// such as a clock override, copies it first; a copy is deep).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/engine/compile/load/source.h"
#include "core/engine/issue/validation_issue.h"
#include "core/engine/model/config.h"
#include "core/engine/model/provenance/source_map.h"

namespace ot::load {

// The largest scenario text compiled, read from a file or given in memory. Compiling costs a
// multiple of the text, so the text is capped well below what a machine holds; a scenario's
// bulk data belongs in the files it names, which have caps of their own.
inline constexpr uint64_t kMaxScenarioBytes = uint64_t{16} << 20;

struct LoadResult {
  // Absent when the text could not be read or decoded or declares another document type.
  std::shared_ptr<const model::Config> Config;
  // Absent likewise; otherwise where each element of the text was written. The compile's one
  // source map: the Config holds none of its own.
  std::shared_ptr<const provenance::SourceMap> SourceMap;
  // The build stopped early and Config is incomplete.
  bool Holes = false;
  issue::IssueList Issues;
};

LoadResult LoadConfig(const ConfigSource& source);

}  // namespace ot::load
