/*
 * Turns a resolved experiment's data into reply values: metrics as parsed JSON, downloads as a
 * file name, content type and Base64 bytes. ExportDataset picks the builder by operation name and
 * yields nothing for a name it does not know. The metrics and the archive read through BrowseAs,
 * which fixes the actor for the endpoint code. DatabaseDownload stands apart: it starts from a
 * scenario and reads the staged file's descriptor while the staging callback runs.
 */
#include "runtime/local/application/dataset_exports.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "base/printfmt/printfmt.h"
#include "core/osi/analytics.h"
#include "endpoints/api/dataset/analytics.h"
#include "endpoints/api/dataset/downloads.h"
#include "endpoints/api/experiment/download.h"
#include "runtime/local/application/fault.h"

namespace ot::application {
namespace {

// The whole staged file, sized once from the descriptor so the bytes are not copied as they grow.
Result<std::string> ReadStaged(const datasetapi::StagedFile& file) {
  struct stat st {};
  std::string bytes;
  // A failed fstat or a size of zero only skips the reservation; the loop below still decides the
  // result.
  if (::fstat(file.Fd, &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<size_t>(st.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(file.Fd, buffer, sizeof buffer);
    // A signal can interrupt the read before any byte arrives, so the call is repeated instead of
    // failing the download.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(printfmt::Sprintf("reading %s: %s", file.Name, std::strerror(errno)));
    // The end of the file ends the loop, not the size from fstat, which serves only as a hint for
    // the reservation.
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

// The lambda holds its own copies of the experiment pointer and the actor, so it stays usable
// after the references passed in are gone.
datasetapi::ReadFunc BrowseAs(const labscenario::LabExperimentPtr& experiment, const models::Actor& actor) {
  return [experiment, actor](const auto& use) { return experiment->Browse(actor, use); };
}

Result<canonjson::Value> Metrics(const Resolved& resolved) {
  OT_ASSIGN_OR_RETURN(osi::Analytics view,
                      datasetapi::ExperimentAnalytics(BrowseAs(resolved.Objects.Experiment, resolved.Actor),
                                                      *resolved.Objects.Scenario));
  // Suggestions need the workflow side's model keys, which the desktop's line operations lack.
  return ReplyOf(osi::AnalyticsJSON(view, /*suggest_enabled=*/false));
}

// One machine's table or the event log as one file.
Result<canonjson::Value> RowDownload(bool events, const Resolved& resolved, const DatasetInput& in) {
  // The format is parsed before the filters and the machine, so a request wrong in several ways
  // gets the format fault.
  Result<experimentapi::DownloadFormat> format = experimentapi::ParseDownloadFormat(in.Format, events);
  if (!format.ok()) return Fail(NewFault(kInvalidRequest, format.error().message()));
  labexperiment::LabExperiment& experiment = *resolved.Objects.Experiment;
  ostrel::ExportRows rows;
  std::string base_name = "events";
  if (events) {
    OT_ASSIGN_OR_RETURN(ostrel::EventFilters filters, EventFiltersOf(in));
    rows = ostrel::EventLogRows{.Filters = std::move(filters)};
  } else {
    OT_ASSIGN_OR_RETURN(base_name, MachineOf(experiment, in.Machine));
    OT_ASSIGN_OR_RETURN(ostrel::InstanceFilters filters, InstanceFiltersOf(in));
    // The name is copied, not moved, because Download still needs it for the file name. It is the
    // resolved name, so "delivery_truck" gives "Delivery Truck.csv.zip".
    rows = ostrel::EntityTable{.Machine = base_name, .Filters = std::move(filters), .IncludeSystem = false};
  }
  OT_ASSIGN_OR_RETURN(experimentapi::DownloadFile file,
                      experimentapi::Download(experiment, rows, base_name, *format, resolved.Actor));
  return DownloadValue(std::move(file.Name), std::move(file.ContentType), file.Bytes);
}

Result<canonjson::Value> DatabaseArchive(const Resolved& resolved) {
  OT_ASSIGN_OR_RETURN(auto archive,
                      datasetapi::DatabaseArchiveBytes(*resolved.Objects.Scenario, resolved.Objects.Experiment,
                                                       BrowseAs(resolved.Objects.Experiment, resolved.Actor)));
  return DownloadValue(std::move(archive.first), "application/zip", archive.second);
}

}  // namespace

Handled ExportDataset(std::string_view operation, const Resolved& resolved, const DatasetInput& input) {
  if (operation == "dataset.metrics") return Metrics(resolved);
  if (operation == "dataset.download.entity") return RowDownload(false, resolved, input);
  if (operation == "dataset.download.events") return RowDownload(true, resolved, input);
  if (operation == "dataset.download.database") return DatabaseArchive(resolved);
  return std::nullopt;
}

Result<canonjson::Value> DatabaseDownload(const Context& ctx, const labscenario::Scenario& scenario) {
  canonjson::Value out;
  OT_RETURN_IF_ERROR(datasetapi::Database(ctx, scenario, [&](const datasetapi::StagedFile& file) -> Status {
    // Reading and encoding happen inside the callback because the staged file is gone once
    // Database returns; `out` carries the finished reply past that point.
    OT_ASSIGN_OR_RETURN(std::string bytes, ReadStaged(file));
    out = DownloadValue(file.Name, "application/octet-stream", bytes);
    return {};
  }));
  return out;
}

}  // namespace ot::application
