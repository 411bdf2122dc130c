// What the dataset group reads from a request line: the page, the machine, the format and the
// two filter documents, which stay undecoded until an operation that uses them reads them.
//
//   DatasetInput in;
//   OT_RETURN_IF_ERROR(DecodeCommandPayload(payload, in));
//   OT_ASSIGN_OR_RETURN(ostrel::InstanceFilters filters, InstanceFiltersOf(in));
//   OT_ASSIGN_OR_RETURN(std::string machine, MachineOf(*experiment, in.Machine));
//
// Pure functions of the input (MachineOf reads the experiment's compiled scenario); thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "base/errors/error.h"
#include "base/canonjson/json.h"
#include "base/jsonrecord/record.h"
#include "core/ostrel/ostrel.h"
#include "data/models/workflow.h"
#include "manage/laboratory/experiment/lab_experiment.h"

namespace ot::application {

struct DatasetInput {
  std::string Machine{};
  int64_t From = 0;
  int64_t Limit = 0;
  std::string Order{};
  std::string Format{};
  bool ExcludeSystemColumns = false;
  models::RawJSON Filters{};
  models::RawJSON Spec{};
};

// The instance filter document of "filters" ({"states": [...], "predicates": [{"field", "op",
// "value"}]}); absent or empty filters nothing. A document that does not decode is an
// "invalid-request" fault with the decoder's message; an operator other than "", "gte" and
// "lte" fails over ostrel::ErrInvalidFilter naming the field and the operator.
Result<ostrel::InstanceFilters> InstanceFiltersOf(const DatasetInput& input);

// The event filter document of "filters" ({"entityType", "actionType", "event", "timestampOp",
// "timestampValue"}); without a time value the operator is not read. Failures as above, for
// the field "timestamp".
Result<ostrel::EventFilters> EventFiltersOf(const DatasetInput& input);

// The machine `name` resolves to in the experiment's compiled scenario (exact, then with "_"
// or "-" read as spaces and words capitalised, then by slug); ostrel::ErrEntityNotFound when
// none does, the scenario's read error unchanged.
Result<std::string> MachineOf(labexperiment::LabExperiment& experiment, std::string_view name);

// A file handed out inside a reply: {"filename", "contentType", "data"}, the bytes as standard
// Base64 with padding.
canonjson::Value DownloadValue(std::string filename, std::string content_type, std::string_view bytes);

// JSON text an existing writer made, as the reply's value; an encoder failure is returned.
Result<canonjson::Value> ReplyOf(const Result<std::string>& json);

}  // namespace ot::application

template <>
struct ot::jsonrecord::Record<ot::application::DatasetInput> {
  using R = ot::application::DatasetInput;
  static constexpr std::string_view kName = "application.datasetInput";
  static constexpr auto kFields = std::tuple{
      jsonrecord::Field("machine", &R::Machine), jsonrecord::Field("from", &R::From),
      jsonrecord::Field("limit", &R::Limit),     jsonrecord::Field("order", &R::Order),
      jsonrecord::Field("format", &R::Format),   jsonrecord::Field("excludeSystemColumns", &R::ExcludeSystemColumns),
      jsonrecord::Field("filters", &R::Filters), jsonrecord::Field("spec", &R::Spec)};
};
