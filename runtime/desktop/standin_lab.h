// The lab the sidecar opens until the local laboratory boot is part of the program: the
// application database is open and migrated, and every laboratory call answers that the
// laboratory is not available.
//
//   desktop::StandInLabBoot boot;
//   application::Application app(&lines, boot);
//
// Its registry authenticates every caller as the anonymous principal (so the REST routes that
// need no laboratory answer as usual) and refuses every actor and live object; the operator is
// the zero principal. Thread-safe.
#pragma once

#include "base/errors/error.h"
#include "runtime/local/application/lab.h"

namespace ot::desktop {

// "the laboratory is not available": an "unavailable" fault.
ot::Error LabUnavailable();

class StandInLabBoot final : public application::LabBoot {
 public:
  Result<application::OpenedLab> OpenLab(const Context& ctx, const application::Records& records) override;
  Result<auth::Principal> Operator(const Context& ctx, application::Lab& lab) override;
};

}  // namespace ot::desktop
