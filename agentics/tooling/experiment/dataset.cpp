// describe_dataset, query_dataset, check_sql and download_dataset.
#include "agentics/tooling/experiment/dataset.h"

#include "base/printfmt/printfmt.h"
#include "core/ostrel/ostrel.h"
#include "manage/laboratory/experiment/lab_experiment.h"
#include "manage/procedure/procedure.h"

namespace ot::experimenttools {
namespace {

// The body of query_dataset and check_sql: the lab experiment's confined query, its limit
// clamped there, its error (the database's message) unchanged.
Result<models::DatasetRows> QueryRows(const Context& ctx, labaccess::LabRegistry& lab, const tooling::Caller& caller,
                                      const tooling::ScenarioSlugs& slugs, const std::string& sql, int64_t limit) {
  // Slugs become an experiment and an actor here; if that fails, the function returns before any
  // SQL runs.
  OT_ASSIGN_OR_RETURN(Reached at, ExperimentOf(ctx, lab, caller, slugs));
  auto [rows, err] = at.Experiment->QueryDataset(ctx, at.Actor, sql, limit);
  if (err) return Fail(*err);
  // A structured binding is not moved implicitly on return, so without std::move the rows would be
  // copied.
  return std::move(rows);
}

}  // namespace

// Works on bytes, not characters, so each byte of a UTF-8 sequence gets its own escape. Slashes
// pass unchanged: an absolute path gives three slashes after "file:", whereas the first segment of
// a relative path would be read as a host name.
std::string FileURI(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  // The unsigned type matters: as a negative signed char, a byte from 0x80 up would make c >> 4 a
  // negative index into kHex.
  for (unsigned char c : path) {
    // "%" must be escaped too, or a directory really named "a%20b" would decode to "a b"; a bare
    // "#" or "?" would end the path and begin a fragment or query.
    if (c <= 0x20 || c >= 0x7F || c == '%' || c == '#' || c == '?') {
      out.push_back('%');
      // High four bits first, then the low four: "#" is 0x23 and becomes "%23".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::shared_ptr<const tooling::Op<ExperimentRef, models::DatasetSchema>> DescribeDataset(
    std::shared_ptr<registry::Registry> registry) {
  // The lab access is made once, when the tool is built, and kept in the closure, so all calls of
  // this tool share it. The other constructors follow the same pattern.
  return tooling::New(tooling::Spec<ExperimentRef, models::DatasetSchema>{
      .Name = "describe_dataset",
      .Description = "List the tables and columns of the experiment's dataset. Read this before writing SQL, so a "
                     "query names columns that exist.",
      .Effect = tooling::ReadOnly,
      .Run = [lab = labaccess::Over(std::move(registry))](const Context& ctx, const tooling::Caller& caller,
                                                          ExperimentRef ref) -> Result<models::DatasetSchema> {
        OT_ASSIGN_OR_RETURN(Reached at, ExperimentOf(ctx, *lab, caller, ref.Slugs));
        // The schema or the error is passed on as the experiment gives it.
        return at.Experiment->DescribeDataset(ctx, at.Actor);
      },
      .ModelTool = true,
  });
}

std::shared_ptr<const tooling::Op<QueryArgs, models::DatasetRows>> QueryDataset(
    std::shared_ptr<registry::Registry> registry) {
  return tooling::New(tooling::Spec<QueryArgs, models::DatasetRows>{
      .Name = "query_dataset",
      .Description = "Run a read-only SQL query against the experiment's dataset and return the rows.",
      .Effect = tooling::ReadOnly,
      .Run = [lab = labaccess::Over(std::move(registry))](const Context& ctx, const tooling::Caller& caller,
                                                          QueryArgs args) -> Result<models::DatasetRows> {
        // A limit the caller left out arrives as 0 and is passed down like that; QueryRows does
        // not treat it specially.
        return QueryRows(ctx, *lab, caller, args.Ref.Slugs, args.SQL, args.Limit);
      },
      .ModelTool = true,
  });
}

std::shared_ptr<const tooling::Op<CheckArgs, models::DatasetRows>> CheckSQL(
    std::shared_ptr<registry::Registry> registry) {
  return tooling::New(tooling::Spec<CheckArgs, models::DatasetRows>{
      .Name = "check_sql",
      .Description = "Check that an expression binds and runs against the dataset before proposing it. Returns the "
                     "first rows on success, or the engine's error text so the expression can be corrected.",
      .Effect = tooling::ReadOnly,
      .Run = [lab = labaccess::Over(std::move(registry))](const Context& ctx, const tooling::Caller& caller,
                                                          CheckArgs args) -> Result<models::DatasetRows> {
        // Takes the same path as query_dataset, with a fixed row limit instead of one from the
        // caller. The SQL is really executed, so errors that appear while running are reported as
        // well as names that do not bind.
        return QueryRows(ctx, *lab, caller, args.Ref.Slugs, args.SQL, kCheckSQLRows);
      },
      .ModelTool = true,
  });
}

std::shared_ptr<const tooling::Op<DownloadArgs, DatasetDownload>> DownloadDataset(
    std::shared_ptr<registry::Registry> registry) {
  // The registry is copied rather than moved, because the closure below also needs it for the
  // export procedure.
  auto lab = labaccess::Over(registry);
  return tooling::New(tooling::Spec<DownloadArgs, DatasetDownload>{
      .Name = "download_dataset",
      .Description = "Export and download the scenario's experiment dataset: every table of it (one per machine, the "
                     "environment, the event and decision logs and any snapshots), each a file in the given format "
                     "(csv, parquet or jsonl; default csv). When a cloud bucket is configured, returns signed download "
                     "URLs; otherwise returns the file listing and a resource link to the local directory they were "
                     "written to.",
      .Effect = tooling::ReadOnly,
      .Run = [registry, lab](const Context& ctx, const tooling::Caller& caller,
                             DownloadArgs args) -> Result<DatasetDownload> {
        // Stays empty when the caller names no format, which leaves the default to the export
        // procedure.
        std::string format;
        if (!args.Format.empty()) {
          // Parsed before any lookup, so a format such as "xlsx" is refused without touching the
          // experiment or writing a file.
          OT_ASSIGN_OR_RETURN(format, ostrel::ParseExportFormat(args.Format));
        }
        OT_ASSIGN_OR_RETURN(access::FriendlyScenario target, labaccess::ScenarioTarget(args.Ref.Slugs));
        // Unlike the other tools, this one does not go through ExperimentOf: the export procedure
        // wants the registry and an actor, so just the actor for the scenario's experiment is
        // made.
        OT_ASSIGN_OR_RETURN(models::Actor actor,
                            labaccess::CreateActor(ctx, *lab, caller, access::FriendlyExperiment{.Scenario = target}));
        procedure::Downloaded done = procedure::DownloadDataset(
            ctx, registry, actor, procedure::Download{.Format = format, .TTL = kSignedURLTTL});
        if (done.Err) return Fail(*done.Err);
        // The format is read back from the finished export, since the local one may be empty.
        DatasetDownload out{.Format = done.Dataset.Format};
        for (const procedure::DatasetFile& file : done.Dataset.Files) {
          out.Files.push_back(DatasetFile{.Name = file.Name, .Size = file.Size});
        }
        for (const artifacts::DatasetLink& link : done.Dataset.Links) {
          out.SignedURLs.push_back(SignedURL{.Name = link.Name, .URL = link.URL});
        }
        // A reply offers one of two ways to the files: signed links when the export made any, else
        // a note and the directory as a link.
        if (out.SignedURLs.empty()) {
          out.Note = "no cloud bucket configured; returning the local file listing";
          out.ResourceLink = ResourceLink{
              .Type = "resource_link", .URI = FileURI(done.Dataset.Dir), .Name = "exported dataset directory"};
        }
        return out;
      },
      .MCP = tooling::MCPView{.Title = "Download dataset"},
  });
}

}  // namespace ot::experimenttools
