// The archive of the zipped database download: files in a staging folder, bundled into one zip
// file on disk, so the archive is streamed instead of held in memory.
//
//   OT_RETURN_IF_ERROR(datasetapi::ZipFiles({staging + "/shop.duckdb", staging + "/shop.osi.yaml"},
//                                        staging + "/shop.zip"));
#pragma once

#include <string>
#include <vector>

#include "base/errors/status.h"

namespace ot::datasetapi {

// Writes `archive_path` with one entry per file, named by the file's base name, in the order
// given: the whole content compressed with Deflate, without a modification time (DOS time and
// date 0, no extended timestamp field). The files are read as the archive is written, so they
// must stay in place until the call returns; they are the caller's own files (a staging
// folder), opened without following a link. The first failure to read a file or to write the
// archive is returned, and no archive is left behind then.
Status ZipFiles(const std::vector<std::string>& paths, const std::string& archive_path);

}  // namespace ot::datasetapi
