// The on-disk names of a laboratory's scenario content, spelled in one place.
//
//   std::string dir = filelayout::ExperimentDir(root, "traffic", experiment_id);
//   if (dir.empty()) return refuse();                     // a name that would leave its folder
//   std::string id = filelayout::CheckpointSegment(now, turn, filelayout::NewID());
//   std::string zip = filelayout::CheckpointDir(root, "traffic", experiment_id, id) + ".zip";
//   Result<std::string> stem = filelayout::ArtifactStem("Traffic.yaml", "traffic");  // "Traffic"
//   bool skip = filelayout::ExperimentScratch("model.duckdb.wal");                    // true
//
// paths.h: the folder builders and the local-segment rule; ids.h: checkpoint ids; names.h:
// names derived from scenario and machine names; scratch.h: files never copied or synchronised;
// tree.h: a folder listed as a tree.
#pragma once

#include "core/filesystem/filelayout/ids.h"
#include "core/filesystem/filelayout/names.h"
#include "core/filesystem/filelayout/paths.h"
#include "core/filesystem/filelayout/scratch.h"
#include "core/filesystem/filelayout/tree.h"
