/*
 * Gives a scope's operations the open registry, and turns the scope's operator token into an actor
 * on the lab whose slug is "local".
 */
#include <memory>
#include <string>

#include "manage/laboratory/access/targets.h"
#include "manage/laboratory/registry/registry.h"
#include "runtime/local/application/facade.h"
#include "runtime/local/application/operations.h"

namespace ot::application {

Result<std::shared_ptr<registry::Registry>> RegistryOf(const Scope& scope) {
  std::shared_ptr<registry::Registry> reg = scope.lab.Laboratory();
  // A null registry becomes an error here, so a caller that got a value can dereference it.
  if (!reg) return Fail(std::string(kRecordsClosed));
  return reg;
}

Result<models::Actor> LocalActor(const Scope& scope, registry::Registry& reg) {
  OT_ASSIGN_OR_RETURN(lab::Lab local, reg.LabBySlug(scope.ctx, models::Slug("local")));
  return reg.CreateActor(scope.ctx, models::ByToken{scope.operator_}, access::LabTarget{.LabID = local.ID()});
}

}  // namespace ot::application
