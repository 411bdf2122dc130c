// The administrator's view of the labs: list, read and delete them through the laboratory
// registry, and remove a lab's bucket-mirror state folder on disk.
//
//   server::Labs labs(reg->Root(), reg);
//   OT_ASSIGN_OR_RETURN(std::vector<server::LabInfo> all, labs.List(ctx, actor));
//
// Every operation refuses an actor below the admin tier first. Read-only after construction;
// safe from any number of request tasks.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/errors/status.h"
#include "base/jsonrecord/record.h"
#include "data/models/actor.h"
#include "manage/laboratory/registry/registry.h"
#include "platform/server/disk.h"

namespace ot::server {

// The folder inside a lab's content folder where its bucket mirror keeps its state.
inline constexpr std::string_view kMirrorStateFolder = ".ot-gcs-sync";

struct LabConfig {
  std::string Domain, RootDomain;
  bool AllowPublicAccess = false, AllowPublicAIUse = false, AllowDomainAIUse = false;
  std::string Repo, Bucket;
};

struct LabInfo {
  std::string ID, Name;
  LabConfig Config;
};

class Labs {
 public:
  Labs(std::string root, std::shared_ptr<registry::Registry> registry);

  // Every ready lab in the registry's order; "listing labs: %w".
  Result<std::vector<LabInfo>> List(const Context& ctx, const models::Actor& actor) const;
  // The actor's lab (built for a lab target); the laboratory's not-found error without one.
  Result<LabInfo> Get(const Context& ctx, const models::Actor& actor) const;
  Status Delete(const Context& ctx, const models::Actor& actor) const;
  // Removes the mirror state folder of the actor's lab; a link there is removed, never what it
  // points at, and a missing folder is no error. A running mirror is not stopped.
  Status CleanBisyncCache(const Context& ctx, const models::Actor& actor) const;

  // Every lab's folder as it stands on disk, in the registry's order; "listing lab rows: %w".
  Result<DiskDiagnostics> DiagnoseDisk(const models::Actor& actor) const;

  const std::string& Root() const { return root_; }

 private:
  Result<std::shared_ptr<lab::Lab>> actorLab(const Context& ctx, const models::Actor& actor) const;

  std::string root_;
  std::shared_ptr<registry::Registry> registry_;
};

LabInfo LabInfoOf(const lab::Lab& live);

}  // namespace ot::server

template <>
struct ot::jsonrecord::Record<ot::server::LabConfig> {
  using S = ot::server::LabConfig;
  static constexpr std::string_view kName = "server.LabConfig";
  static constexpr auto kFields = std::tuple{Field("domain", &S::Domain, kOmitEmpty),
                                             Field("root_domain", &S::RootDomain, kOmitEmpty),
                                             Field("allow_public_access", &S::AllowPublicAccess),
                                             Field("allow_public_ai_use", &S::AllowPublicAIUse),
                                             Field("allow_domain_ai_use", &S::AllowDomainAIUse),
                                             Field("repo", &S::Repo, kOmitEmpty),
                                             Field("bucket", &S::Bucket, kOmitEmpty)};
};

template <>
struct ot::jsonrecord::Record<ot::server::LabInfo> {
  using S = ot::server::LabInfo;
  static constexpr std::string_view kName = "server.LabInfo";
  static constexpr auto kFields = std::tuple{Field("id", &S::ID), Field("name", &S::Name), Field("config", &S::Config)};
};
