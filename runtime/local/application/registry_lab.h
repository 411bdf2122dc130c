// The application's laboratory over a running registry: targets resolved for the operator by
// the registry's actors, the REST seam over it, and the one experiment whose run is under way.
//
//   OT_ASSIGN_OR_RETURN(localstore::Opened opened, localstore::OpenLab(...));
//   auto lab = std::make_unique<application::RegistryLab>(opened.Registry, set);
//
// Safe for concurrent use; closing the registry is the lab's Close and its destructor's.
#pragma once

#include <memory>
#include <optional>

#include "data/pg/stores/set.h"
#include "manage/laboratory/registry/registry.h"
#include "runtime/local/application/lab.h"

namespace ot::application {

class RegistryLab final : public Lab {
 public:
  RegistryLab(std::shared_ptr<registry::Registry> reg, stores::Set set);
  ~RegistryLab() override;

  std::shared_ptr<apicore::Laboratory> Registry() override { return lab_; }
  std::shared_ptr<registry::Registry> Laboratory() override { return reg_; }
  Result<Resolved> Resolve(const Context& ctx, const auth::Principal& op, const Target& target) override;
  Result<std::optional<Address>> ActiveExperiment(const Context& ctx) override;
  Status Close() override;

 private:
  std::shared_ptr<registry::Registry> reg_;
  std::shared_ptr<apicore::Laboratory> lab_;
  stores::Set set_;
};

}  // namespace ot::application
