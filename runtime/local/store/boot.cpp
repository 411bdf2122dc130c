#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/printfmt/printfmt.h"
#include "base/log/log.h"
#include "data/models/errors.h"
#include "manage/laboratory/labenv/labenv.h"
#include "platform/auth/resolver.h"
#include "runtime/local/store/examples.h"
#include "runtime/local/store/roster.h"
#include "runtime/local/store/store.h"
#include "runtime/local/store/token.h"

namespace ot::localstore {

Result<Opened> OpenLab(const Context& ctx, stores::Set set, const std::string& root, Examples examples,
                       ostrel::DatasetBackend dataset, secrets::Backend secret_backend) {
  // The data folder is the user's: the roster is replaced before the registry reads it.
  OT_RETURN_IF_ERROR(WriteRoster(root));
  OT_ASSIGN_OR_RETURN(std::string token, UseAdminToken(root, log::Default()));

  bool stale = false;
  Result<models::Lab> known = set.Labs->GetBySlug(ctx, *models::ParseSlug(kLabSlug));
  if (!known.ok()) {
    if (!Is(known.error(), models::ErrNotFound)) {
      return Fail(printfmt::Errorf("reading the local lab: %w", known.error()));
    }
    // The first start: the registry's boot brings the copied folders into the records.
    OT_RETURN_IF_ERROR(Install(examples, root));
  } else {
    OT_ASSIGN_OR_RETURN(stale, Stale(examples, root));
  }

  OT_ASSIGN_OR_RETURN(std::shared_ptr<secrets::MemoryStore> secret_store,
                      secrets::NewMemoryStore(std::move(secret_backend)));
  OT_ASSIGN_OR_RETURN(std::shared_ptr<registry::Registry> reg,
                      registry::Registry::New(root, set, std::move(dataset), secret_store));
  reg->SetResidency(registry::ReplaceResident{});
  reg->SetUserStore(set.Users);
  auth::SetTokenStore(set.Tokens);
  auth::SetSessionRevocations(set.SessionRevocations);
  // The registry reads the operator token from here, not from the process environment: a
  // token there would be inherited by every child program, and setenv would race the reads of
  // the environment on other threads.
  reg->SetEnvLookup([token](std::string_view name) -> std::optional<std::string> {
    if (name == "OT_ADMIN_TOKEN") return token;
    return labenv::ProcessLookup(name);
  });
  if (Status started = reg->Start(ctx); !started.ok()) {
    reg->Close();
    return Fail(printfmt::Errorf("starting the laboratory: %w", started.error()));
  }

  Opened opened{.Registry = reg};
  if (stale) {
    // The reinstall replaces the published scenarios: they are opened once it is done.
    std::weak_ptr<registry::Registry> weak = reg;
    opened.Reinstall = [weak, examples = std::move(examples)](const Context& run_ctx) -> Status {
      std::shared_ptr<registry::Registry> live = weak.lock();
      if (!live) return Fail(Error::From(registry::ErrShuttingDown));
      OT_RETURN_IF_ERROR(Replace(run_ctx, *live, examples));
      OpenPublished(run_ctx, *live);
      return {};
    };
  } else {
    OpenPublished(ctx, *reg);
  }
  return opened;
}

}  // namespace ot::localstore
