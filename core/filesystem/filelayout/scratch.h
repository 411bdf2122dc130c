// Scratch files: what scenario packages leave out and the lab synchroniser skips.
//
//   PartialPattern("model.yaml")                          // ".model.yaml.ot-partial-*.tmp"
//   PartialFile(".model.yaml.ot-partial-1234.tmp")        // true: an atomic write in progress
//   ExperimentScratch("model.duckdb.wal")                  // true: the dataset's write-ahead log
//   ExperimentScratch("checkpoints/x/manifest.json")       // true: inside an unpacked checkpoint
//   ExperimentScratch("checkpoints/x.zip")                 // false: the archive is content
//
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace ot::filelayout {

// The name pattern of the temporary file an atomic write of `base` goes through:
// ".<base>.ot-partial-*.tmp", where the writer puts a random number in place of "*".
std::string PartialPattern(std::string_view base);

// The temporary file of an atomic write: starts with ".", is longer than 3 characters, ends
// with ".tmp" and contains ".ot-partial-".
bool PartialFile(std::string_view name);

// Whether a path relative to an experiment folder ("/"-separated) is scratch: its last segment
// is a partial file; or its first segment is a dataset write-ahead log (the text after the
// last ".duckdb" begins with ".wal") or ends with ".duckdb.tmp"; or it lies inside an unpacked
// checkpoint folder ("checkpoints" first, at least three segments).
bool ExperimentScratch(std::string_view relative_path);

}  // namespace ot::filelayout
