// The two services the registry wires that live in their own packages once they are built: the
// workbench service (provisioning and moves of workbench rows and folders) and the reconciler
// (rows against folders, boot recovery). Until then the registry runs the small stand-ins
// below, over the stores and the labs root.
//
// Implementations are shared by every request task and must be safe for concurrent use.
#pragma once

#include <memory>
#include <string>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "data/models/records.h"
#include "data/pg/stores/set.h"
#include "manage/laboratory/lab/collaborators.h"
#include "manage/laboratory/lab/lab.h"
#include "manage/laboratory/layout/layout.h"
#include "manage/laboratory/scenario/scenario.h"
#include "platform/auth/principal.h"

namespace ot::registry {

// What the registry asks of the workbench service beyond what the lab service asks.
class WorkbenchService : public lab::WorkbenchLifecycle {
 public:
  // The principal's personal workbench in its home lab, found or created; nothing (no error)
  // when the principal has no home lab.
  virtual Status ProvisionPersonal(const Context& ctx, const auth::Principal& principal) = 0;
};

// Reconciliation of rows with folders.
class Reconciler {
 public:
  virtual ~Reconciler() = default;
  // Boot recovery, before anything is served; errors joined.
  virtual Status Boot(const Context& ctx) = 0;
  // One lab's rows against its folder.
  virtual Status Lab(const Context& ctx, const models::Slug& lab) = 0;
  // Settles interrupted content moves.
  virtual Status Moves(const Context& ctx) = 0;
};

// The workbench stand-in: a provision adopts the lab's ready row of the same slug, kind and
// owner or inserts a ready one, then makes its folder; a personal provision goes to the first
// ready lab (the default first) of the principal's root domain. Moves are refused: they belong
// to the workbench service.
class RowWorkbenches final : public WorkbenchService {
 public:
  RowWorkbenches(stores::Set set, std::string root);
  Result<models::ResolvedWorkbench> ProvisionWorkbench(const Context& ctx, const lab::ProvisionSource& source) override;
  Result<models::Workbench> MoveWorkbench(const Context& ctx, const models::ResolvedWorkbench& workbench,
                                          const models::Slug& slug) override;
  Status ProvisionPersonal(const Context& ctx, const auth::Principal& principal) override;

 private:
  stores::Set set_;
  layout::Resolver layout_;
};

// The reconciliation stand-in: boot recovery removes unsettled scenario rows with their folders
// (the scenario service's recovery) and settles unsettled labs (the lab service's); one lab's
// reconciliation and content-move settling report that they are not built.
class RecoveryOnly final : public Reconciler {
 public:
  RecoveryOnly(std::shared_ptr<labscenario::Service> scenarios, std::shared_ptr<lab::Service> labs);
  Status Boot(const Context& ctx) override;
  Status Lab(const Context& ctx, const models::Slug& lab) override;
  Status Moves(const Context& ctx) override;

 private:
  std::shared_ptr<labscenario::Service> scenarios_;
  std::shared_ptr<lab::Service> labs_;
};

}  // namespace ot::registry
