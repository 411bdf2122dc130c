#include <array>
#include <string>

#include "core/engine/model/outcome.h"
#include "core/experiment/errors.h"
#include "data/models/errors.h"
#include "manage/laboratory/content/content.h"
#include "manage/laboratory/experiment/errors.h"
#include "manage/laboratory/scenario/scenario.h"
#include "runtime/local/application/fault.h"

namespace ot::application {
namespace {

struct CodedSentinel {
  std::string_view code;
  const Sentinel* sentinel;
};

// The conditions that have a code of their own, tested in this order; the first that the error
// is or wraps decides. Workflow conditions join this table with the workflow operations.
// The requests the caller should not have made (a write to content that is read-only or on the
// move, a checkpoint that cannot be loaded, a dataset opened twice) are the caller's mistakes,
// as the REST answers' 4xx say, not the system's.
const std::array<CodedSentinel, 10> kCodes{{
    {kNotFound, &models::ErrNotFound},
    {kNotFound, &experiment::ErrEntityNotFound},
    {kStale, &models::ErrStatusConflict},
    {kUnavailable, &models::ErrNoCredential},
    {kNotReady, &experiment::ErrExperimentNotReady},
    {kInvalidRequest, &experiment::ErrInvalidFilter},
    {kInvalidRequest, &models::ErrContentNotMutable},
    {kInvalidRequest, &models::ErrReadOnly},
    {kInvalidRequest, &labexperiment::ErrCheckpointNotLoadable},
    {kInvalidRequest, &experiment::ErrDatasetAlreadyOpen},
}};

}  // namespace

ot::Error NewFault(std::string_view code, std::string message) {
  return ot::Error::Typed(Fault{std::string(code), std::move(message)}, "*application.Fault");
}

std::string_view ClassifyError(const ot::Error& err) {
  for (const CodedSentinel& entry : kCodes) {
    if (Is(err, *entry.sentinel)) return entry.code;
  }
  // A scenario file that does not compile is the request's fault, not the system's.
  if (As<labexperiment::ValidationError>(err) != nullptr || As<labscenario::ValidationError>(err) != nullptr ||
      As<content::ValidationError>(err) != nullptr) {
    return kInvalidRequest;
  }
  return kInternal;
}

Fault Classify(const ot::Error& err) {
  if (const Fault* fault = As<Fault>(err)) return *fault;
  if (const auto* statement = As<model::StatementError>(err))
    return Fault{std::string(kInvalidRequest), statement->Msg};
  return Fault{std::string(ClassifyError(err)), err.message()};
}

}  // namespace ot::application
