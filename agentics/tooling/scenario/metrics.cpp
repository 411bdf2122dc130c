// The metric-model tools that workflow steps call: read_osi_model, validate_osi_metrics and
// add_osi_metrics, over the scenario's semantic model and its experiment's dataset.
#include "agentics/tooling/scenario/internal.h"
#include "base/printfmt/printfmt.h"
#include "core/experiment/errors.h"
#include "core/osi/analytics.h"
#include "core/osi/generate.h"
#include "manage/laboratory/experiment/lab_experiment.h"

namespace ot::scenariotools {
namespace {

using ModelReader = std::function<Status(const model::Config&, const osi::OSIDocument&, const model::DatasetQuery&)>;

// Runs the reader on the scenario's semantic model, inside the experiment's read view, with the
// confined query over its dataset.
Status WithOSIModel(const Context& ctx, labaccess::LabRegistry& lab, const tooling::Caller& caller,
                    const tooling::ScenarioSlugs& slugs, const ModelReader& reader) {
  // Fails before anything is read if the scenario has no experiment or the caller cannot reach it.
  OT_ASSIGN_OR_RETURN(labaccess::Reached got, ExperimentObjects(ctx, lab, caller, slugs));
  const std::string folder = got.Live.Scenario->ContentRoot();
  return got.Live.Experiment->Browse(got.Actor, [&](const labexperiment::LabExperiment::Facade& run) -> Status {
    const model::Config& config = run->Config();
    Result<osi::OSIDocument> doc = osi::LoadModel(config, folder);
    if (!doc.ok()) return printfmt::Errorf("the scenario's semantic model cannot be read: %w", doc.error());
    // Records whether the dataset callback ran at all. The returned status cannot tell that by
    // itself, because the reader inside the callback can fail too.
    bool offered = false;
    Status read = run->ReadDatasetConfined([&](const model::DatasetQuery& query) -> Status {
      offered = true;
      // An empty query object is the second way to have no dataset; the case where the callback is
      // not run is handled below. Both give the same error, so callers have one condition to
      // handle.
      if (!query) return Error::From(ErrNoOSIDataset);
      return reader(config, *doc, query);
    });
    // A run without a dataset file offers no query at all.
    if (!offered && !read.ok() && Is(read.error(), experiment::ErrExperimentClosed)) {
      return Error::From(ErrNoOSIDataset);
    }
    return read;
  });
}

// Copies name, description and expression one to one and in order. Blank or repeated metrics are
// not filtered here; that is left to the functions that receive the list.
std::vector<osi::SuggestedMetric> SuggestedMetrics(const std::vector<OSIMetric>& metrics) {
  std::vector<osi::SuggestedMetric> out;
  for (const OSIMetric& metric : metrics) {
    out.push_back(
        osi::SuggestedMetric{.Name = metric.Name, .Description = metric.Description, .Expression = metric.Expression});
  }
  return out;
}

}  // namespace

// Ignores the query but still goes through WithOSIModel, so reading the model fails with
// ErrNoOSIDataset when the run has no dataset.
std::shared_ptr<const tooling::Op<OSIModelArgs, OSIModel>> ReadOSIModel(Registry registry) {
  return tooling::New(tooling::Spec<OSIModelArgs, OSIModel>{
      .Name = "read_osi_model",
      .Description = "Read the OSI semantic model of the scenario's experiment as YAML.",
      .Effect = tooling::ReadOnly,
      .Run = [lab = labaccess::Over(std::move(registry))](const Context& ctx, const tooling::Caller& caller,
                                                          OSIModelArgs args) -> Result<OSIModel> {
        // Filled by the callback through its reference capture, and returned only once the status
        // has been checked.
        OSIModel out;
        OT_RETURN_IF_ERROR(WithOSIModel(
            ctx, *lab, caller, args.Slugs,
            [&](const model::Config& config, const osi::OSIDocument& doc, const model::DatasetQuery&) -> Status {
              // The model as written, without the overlay and without trying its metrics.
              OT_ASSIGN_OR_RETURN(osi::Analytics view, osi::DeriveAnalytics(config, doc, std::nullopt, {}));
              out.YAML = std::move(view.YAML);
              return {};
            }));
        return out;
      },
  });
}

std::shared_ptr<const tooling::Op<OSIMetricsArgs, OSIMetricChecks>> ValidateOSIMetrics(Registry registry) {
  return tooling::New(tooling::Spec<OSIMetricsArgs, OSIMetricChecks>{
      .Name = "validate_osi_metrics",
      .Description = "Run each metric against the experiment's dataset as a metric of its semantic model, and report "
                     "each one's outcome.",
      .Effect = tooling::ReadOnly,
      .Run = [lab = labaccess::Over(std::move(registry))](const Context& ctx, const tooling::Caller& caller,
                                                          OSIMetricsArgs args) -> Result<OSIMetricChecks> {
        OSIMetricChecks out;
        OT_RETURN_IF_ERROR(WithOSIModel(
            ctx, *lab, caller, args.Slugs,
            [&](const model::Config& config, const osi::OSIDocument& doc,
                const model::DatasetQuery& query) -> Status {
              // A metric that fails to run is a check carrying its outcome, not a failed call.
              OT_ASSIGN_OR_RETURN(out.Checks.Items,
                                  osi::ValidateSuggestedMetrics(SuggestedMetrics(args.Metrics), config, doc, query));
              return {};
            }));
        return out;
      },
  });
}

std::shared_ptr<const tooling::Op<OSIMetricsArgs, OSIMetricsAdded>> AddOSIMetrics(Registry registry) {
  return tooling::New(tooling::Spec<OSIMetricsArgs, OSIMetricsAdded>{
      .Name = "add_osi_metrics",
      .Description =
          "Add metrics to the scenario's osi.yaml, skipping those it already has, and write its semantic model.",
      .Effect = tooling::Mutating,
      .Run = [lab = labaccess::Over(std::move(registry))](const Context& ctx, const tooling::Caller& caller,
                                                          OSIMetricsArgs args) -> Result<OSIMetricsAdded> {
        // Resolves the scenario without its experiment, so metrics are added without being run
        // first; trying them is the job of validate_osi_metrics. There is no permission check at
        // this level: the SemanticModel call below is what refuses a read-only scenario.
        OT_ASSIGN_OR_RETURN(labaccess::Reached got, ScenarioObjects(ctx, *lab, caller, args.Slugs));
        OT_ASSIGN_OR_RETURN(
            labscenario::OSIModelResult result,
            got.Live.Scenario->SemanticModel(ctx, labscenario::OSIAddMetrics{.Metrics = SuggestedMetrics(args.Metrics)}));
        // The count of metrics that were new. Adding the same metric twice gives 1 and then 0,
        // both as successful calls.
        return OSIMetricsAdded{.Added = result.Added};
      },
  });
}

}  // namespace ot::scenariotools
