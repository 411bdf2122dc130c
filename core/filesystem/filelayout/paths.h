// The folders and files of a scenario under a workbench root.
//
//   ScenarioDir("/lab", "traffic")                      -> "/lab/traffic"
//   CheckpointDir("/lab", "traffic", "e1", "20260102-030405-t0000042-0123456789ab")
//     -> "/lab/traffic/experiments/e1/checkpoints/20260102-030405-t0000042-0123456789ab"
//   ScenarioDir("/lab", "..")                           -> ""   (refused)
//
// Scenario, experiment and checkpoint names come from users and scenarios, so each must be one
// local segment (localSegment); a builder given any other name, or building on an empty path,
// returns empty text, which callers treat as a refusal and never join onto. Results are
// joined with "/" and cleaned lexically. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace ot::filelayout {

// One name that stays in its folder: not empty, not "." or "..", and holding no "/", no
// backslash and no NUL byte (the file layer would cut the path at a NUL).
bool localSegment(std::string_view segment);

// `path` cleaned lexically: duplicate separators dropped, "." and ".." resolved ("/.." is
// "/"), no trailing separator; empty text cleans to ".".
std::string CleanPath(std::string_view path);

std::string ScenarioDir(std::string_view root, std::string_view scenario);
std::string ExperimentsDir(std::string_view root, std::string_view scenario);
std::string ExperimentDir(std::string_view root, std::string_view scenario, std::string_view experiment);
std::string CheckpointsDir(std::string_view root, std::string_view scenario, std::string_view experiment);
// The unpacked checkpoint folder; callers append ".zip" for its archive.
std::string CheckpointDir(std::string_view root, std::string_view scenario, std::string_view experiment,
                          std::string_view checkpoint);
// The scenario's visualisation page, viz/index.html.
std::string ScenarioVizPath(std::string_view root, std::string_view scenario);
std::string ScenarioAssetsDir(std::string_view root, std::string_view scenario);

}  // namespace ot::filelayout
