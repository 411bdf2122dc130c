/*
 * Tells scratch files from content by their names alone, without touching the file system.
 * ExperimentScratch applies PartialFile to the last segment, so an unfinished write is recognised
 * at any depth, and its other rules to the first segment.
 */
#include "core/filesystem/filelayout/scratch.h"

#include <string_view>
#include <vector>

#include "base/text/split.h"

namespace ot::filelayout {

std::string PartialPattern(std::string_view base) { return "." + std::string(base) + ".ot-partial-*.tmp"; }

bool PartialFile(std::string_view name) {
  return name.starts_with('.') && name.size() > 3 && name.ends_with(".tmp") &&
         name.find(".ot-partial-") != std::string_view::npos;
}

bool ExperimentScratch(std::string_view relative_path) {
  const std::vector<std::string_view> segments = text::Split(relative_path, '/');
  if (PartialFile(segments.back())) return true;
  const std::string_view first = segments.front();
  if (const size_t dataset = first.rfind(".duckdb"); dataset != std::string_view::npos) {
    // 7 is the length of ".duckdb"; "model.duckdb.wal.1" leaves ".wal.1", which matches.
    if (first.substr(dataset + 7).starts_with(".wal")) return true;
  }
  if (first.ends_with(".duckdb.tmp")) return true;
  return first == "checkpoints" && segments.size() >= 3;
}

}  // namespace ot::filelayout
