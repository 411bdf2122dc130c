/*
 * Answers the two export routes by turning a request into one downloadable file. Each handler
 * reads the format, finds the experiment, reads the filters and passes the rows to Download, which
 * stages the export, loads the single file and zips it if the format asks for that. The whole file
 * is in memory before the first byte is sent, so a failed export can still be answered with an
 * error status.
 */
#include <utility>

#include "base/errors/fs_error.h"
#include "base/files/read_file.h"
#include "data/models/errors.h"
#include "endpoints/api/apicore/disposition.h"
#include "endpoints/api/apicore/respond.h"
#include "endpoints/api/apicore/targets.h"
#include "endpoints/api/experiment/download.h"
#include "endpoints/api/experiment/handlers.h"
#include "endpoints/api/experiment/query.h"

namespace ot::experimentapi {
namespace {

// Headers come first, then the status, then the body. The result of Write is dropped because a 200
// already sent cannot be turned into an error answer.
void writeDownload(http::ResponseWriter& w, const DownloadFile& file) {
  w.Headers().Set("Content-Type", file.ContentType);
  w.Headers().Set("Content-Disposition", apicore::ContentDisposition(file.Name));
  w.WriteHeader(200);
  (void)w.Write(file.Bytes);
}

// Picks the status by the kind of error, not by its text. Not-found kinds are tested first and
// give 404, an invalid filter gives 400, and whatever matches neither stays 500.
void writeStreamExportError(http::ResponseWriter& w, const Error& err) {
  int status = 500;
  if (Is(err, models::ErrNotFound) || Is(err, ostrel::ErrEntityNotFound) || Is(err, ErrNotExist) ||
      Is(err, files::ErrMissing)) {
    status = 404;
  } else if (Is(err, ostrel::ErrInvalidFilter)) {
    status = 400;
  }
  apicore::WriteError(w, status, err.message());
}

}  // namespace

// A base name of "Customer" in csv, a zipped format, gives "Customer.csv.zip" holding
// "Customer.csv"; in parquet it gives a bare "Customer.parquet".
Result<DownloadFile> Download(labexperiment::LabExperiment& experiment, const ostrel::ExportRows& rows,
                              std::string_view base_name, const DownloadFormat& format, const models::Actor& actor,
                              const std::string& temp_root) {
  OT_ASSIGN_OR_RETURN(
      std::string bytes,
      exportOne([&](const std::string& folder) { return experiment.Export(actor, rows, format.Format, folder); },
                temp_root));
  std::string name = std::string(base_name) + "." + format.Extension;
  if (!format.Zipped) {
    return DownloadFile{.Name = std::move(name),
                        .ContentType = std::string(downloadContentType(format.Extension)),
                        .Bytes = std::move(bytes)};
  }
  // Machine names keep their punctuation: the name inside the archive must not climb out of the
  // folder it is unpacked in. The header's name is quoted by the header rule instead.
  OT_ASSIGN_OR_RETURN(std::string archive, zipBytes(apicore::SafeFileName(name), bytes));
  bytes = {};  // the archive alone is held while it is sent
  return DownloadFile{.Name = name + ".zip", .ContentType = "application/zip", .Bytes = std::move(archive)};
}

// The format is checked before the experiment is looked up, so a bad one is refused without
// loading anything. The false flag rules out jsonl.
void Handlers::handleEntityExport(http::ResponseWriter& w, const http::Request& r) const {
  Result<DownloadFormat> format = ParseDownloadFormat(r.Query("format"), false);
  if (!format.ok()) {
    apicore::WriteError(w, 400, format.error().message());
    return;
  }
  auto found = experimentMachine(w, r);
  // The lookup has already written its error answer, so nothing more may be written here.
  if (!found) return;
  auto& [experiment, actor, machine] = *found;
  // Without the skip, "format" would become a condition on a field of that name. No other option
  // is skipped, so "exclude_system_columns" does act as a field filter here.
  Result<ostrel::InstanceFilters> filters = instanceFilters(QueryParams(r), {"format"});
  if (!filters.ok()) {
    apicore::WriteError(w, 400, filters.error().message());
    return;
  }
  Result<DownloadFile> file =
      Download(*experiment, ostrel::EntityTable{.Machine = machine, .Filters = *filters, .IncludeSystem = false},
               machine, *format, actor, options_.temp_root);
  if (!file.ok()) {
    writeStreamExportError(w, file.error());
    return;
  }
  writeDownload(w, *file);
}

void Handlers::handleEventLogExport(http::ResponseWriter& w, const http::Request& r) const {
  Result<DownloadFormat> format = ParseDownloadFormat(r.Query("format"), true);
  if (!format.ok()) {
    apicore::WriteError(w, 400, format.error().message());
    return;
  }
  auto found = experimentOf(w, r);
  if (!found) return;
  // An unknown name is an error for event filters, so leaving "format" in would refuse every
  // request that got this far.
  Result<ostrel::EventFilters> filters = parseEventFilters(QueryParams(r), {"format"});
  if (!filters.ok()) {
    apicore::WriteError(w, 400, filters.error().message());
    return;
  }
  // The base name is fixed, so a csv download is called "events.csv.zip".
  Result<DownloadFile> file = Download(*found->first, ostrel::EventLogRows{.Filters = *filters}, "events", *format,
                                       found->second, options_.temp_root);
  if (!file.ok()) {
    writeStreamExportError(w, file.error());
    return;
  }
  writeDownload(w, *file);
}

}  // namespace ot::experimentapi
