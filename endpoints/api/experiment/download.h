// One file of an experiment handed out as a download: the entity table of a machine or the event
// log, exported into a private staging folder, read back whole and, for the text formats, zipped
// as one entry. The sidecar's download operations call ParseDownloadFormat and Download too.
//
//   OT_ASSIGN_OR_RETURN(DownloadFormat format, ParseDownloadFormat(r.Query("format"), /*events=*/true));
//   OT_ASSIGN_OR_RETURN(DownloadFile file,
//                       Download(*experiment, ostrel::EventLogRows{filters}, "events", format, actor));
//   // file.Name "events.csv.zip", file.ContentType "application/zip"
//
// Each call has its own staging folder, "ot-download-" and a random suffix (mode 0700) inside the
// temporary root (the system's temporary folder when none is given); it is gone before the call
// returns, whatever happened, and a failure to remove it fails the call. The file and its archive
// are held in memory while they are sent. Thread-safe: calls share nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "core/ostrel/ostrel.h"
#include "data/models/actor.h"
#include "manage/laboratory/experiment/lab_experiment.h"

namespace ot::experimentapi {

// The largest exported file read back into memory.
inline constexpr uint64_t kMaxDownloadBytes = uint64_t{2} << 30;

struct DownloadFormat {
  std::string Format;     // the dataset export's format: "parquet", "csv" or "jsonl"
  std::string Extension;  // of the exported file
  bool Zipped = false;    // handed out as a zip archive of the one file
  bool operator==(const DownloadFormat&) const = default;
};

// The value compared exactly: "parquet" and "csv", and "jsonl" when events are allowed.
// Anything else, the empty value included, fails with
// "invalid or missing export format %q: want parquet, csv, or jsonl" (or "want parquet or csv").
Result<DownloadFormat> ParseDownloadFormat(std::string_view value, bool events_allowed);

// "application/vnd.apache.parquet", "text/csv; charset=utf-8", "application/x-ndjson" by
// extension; "application/octet-stream" for any other.
std::string_view downloadContentType(std::string_view extension);

struct DownloadFile {
  std::string Name;  // the file name as sent, before any header quoting
  std::string ContentType;
  std::string Bytes;
};

// The rows exported by the experiment for the actor (a read of the experiment), named
// `base_name` + "." + extension, zipped as "<that name>.zip" when the format says so. The inner
// name goes through the zip entry rule (SafeFileName), since machine names may hold "/", "\"
// or "..".
Result<DownloadFile> Download(labexperiment::LabExperiment& experiment, const ostrel::ExportRows& rows,
                              std::string_view base_name, const DownloadFormat& format, const models::Actor& actor,
                              const std::string& temp_root = {});

// What writes the export into the staging folder it is given and returns the paths it wrote.
using StagedExport = std::function<Result<std::vector<std::string>>(const std::string& folder)>;
// The bytes of the one file `write` wrote into a fresh staging folder: "staging the download: %w"
// when the folder cannot be made, "the export wrote %d files, want one" for any other count; an
// exception from `write` is an error too. The folder is removed in every case, and a removal
// failure is joined to the result's error.
Result<std::string> exportOne(const StagedExport& write, const std::string& temp_root = {});

// A zip archive in memory with one Deflate entry named `name`, dated 1980-01-01 00:00:00 with no
// extra fields; "compressing export: %w" on failure.
Result<std::string> zipBytes(const std::string& name, std::string_view bytes);

}  // namespace ot::experimentapi
