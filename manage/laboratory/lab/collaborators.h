// What the lab service needs of its neighbours that live elsewhere: the workbench service that
// provisions and moves workbenches, scenario objects, the bucket mirrors and the check of a
// provider key with its vendor.
//
//   class Workbenches : public lab::WorkbenchLifecycle { ... };   // the workbench service
//   lab::NoMirrors mirrors;                                        // until lab sync exists
//   OT_ASSIGN_OR_RETURN(lab::Vendor vendor, lab::ParseVendor("anthropic"));
//
// Implementations are shared by every request task and must be safe for concurrent use.
#pragma once
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "agentics/workflows/provider/vendor.h"
#include "base/context/context.h"
#include "base/errors/error.h"
#include "data/models/records.h"

namespace ot::lab {

// ---- workbenches ----

// A new workbench asked for in the lab with that id.
struct RequestedProvision {
  models::LabID LabID{};
  models::CreateWorkbenchParams Params{};
};
// A workbench the lab itself requires (dev, published, a member's personal one); an existing
// workbench of the same slug, kind and owner is adopted.
struct LabProvision {
  models::Lab Lab{};
  models::CreateWorkbenchParams Params{};
};
using ProvisionSource = std::variant<RequestedProvision, LabProvision>;

// The workbench service as the lab service uses it.
class WorkbenchLifecycle {
 public:
  virtual ~WorkbenchLifecycle() = default;
  // Row, folder, then the row ready; the result carries read and write permissions.
  virtual Result<models::ResolvedWorkbench> ProvisionWorkbench(const Context& ctx, const ProvisionSource& source) = 0;
  // Moves the workbench's row and folder to the new slug (refused without write permission)
  // and returns the row as it is afterwards.
  virtual Result<models::Workbench> MoveWorkbench(const Context& ctx, const models::ResolvedWorkbench& workbench,
                                                  const models::Slug& slug) = 0;
};

// A live workbench: the rows, the caller's permissions on it, and the service it is bound to.
// A value used from one task at a time.
struct LiveWorkbench {
  models::ResolvedWorkbench Resolved{};
  std::shared_ptr<WorkbenchLifecycle> Service{};

  // Moves the workbench through its service and keeps the row the move returns.
  Status MoveContent(const Context& ctx, const models::Slug& slug);
};

// A live scenario as the lab needs it: its rows and its move.
class ScenarioObject {
 public:
  virtual ~ScenarioObject() = default;
  virtual models::ResolvedScenario Resolved() const = 0;
  virtual Status Move(const Context& ctx, const models::Slug& slug) = 0;
};

// ---- bucket mirrors ----

struct MirrorRequest {
  std::string LabID{};
  std::string Bucket;  // empty: no mirror (a running one is stopped)
  std::string Dir{};
  std::string Prefix{};
  std::string GCSKey{};
  std::string Lease{};
};
struct MirrorStatus {
  bool Running = false;
  std::string Message{};
  bool operator==(const MirrorStatus&) const = default;
};
struct MirrorHealthReport {
  std::chrono::system_clock::time_point LastSync{};
  std::string LastError{};
  bool Running = false;
};

class MirrorManager {
 public:
  virtual ~MirrorManager() = default;
  // Starts, reconfigures or stops the lab's mirror; stopping returns once the mirror's pass
  // has ended, so its folder may then be removed.
  virtual MirrorStatus EnsureMirror(const MirrorRequest& request) = 0;
  virtual MirrorHealthReport MirrorHealth(std::string_view lab_id) = 0;
};

// What the service runs with while bucket mirroring is not part of the system: no mirror ever
// runs, and every answer says so.
class NoMirrors final : public MirrorManager {
 public:
  static constexpr std::string_view kMessage = "lab sync is not built: no bucket mirror";
  MirrorStatus EnsureMirror(const MirrorRequest&) override {
    return {.Running = false, .Message = std::string(kMessage)};
  }
  MirrorHealthReport MirrorHealth(std::string_view) override { return {.LastError = std::string(kMessage)}; }
};

// ---- provider keys ----

// Model vendors, their parser and the refused-key error are the model providers' own: a
// refused key must be the same error object wherever it is tested.
using provider::Vendor;
using provider::ParseVendor;
inline constexpr const Sentinel& ErrInvalidKey = provider::ErrInvalidKey;

// Vendor name, then model tier ("fast", ...), to the model name.
using ModelTable = std::map<std::string, std::map<std::string, std::string>>;

// Asks the vendor whether a key is good: ok, an error that is ErrInvalidKey when the vendor
// refused it, any other error when the answer is unknown. Errors never carry the key.
class KeyValidator {
 public:
  virtual ~KeyValidator() = default;
  virtual Status Validate(const Context& ctx, const Vendor& vendor, std::string_view key, std::string_view model) = 0;
};

}  // namespace ot::lab
