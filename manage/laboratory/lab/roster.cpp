#include <filesystem>

#include "base/files/read_file.h"
#include "base/printfmt/printfmt.h"
#include "base/yaml/decode.h"
#include "base/yaml/record.h"
#include "data/models/errors.h"
#include "manage/laboratory/lab/internal.h"
#include "manage/laboratory/lab/lab.h"
#include "manage/laboratory/labidentity/labidentity.h"
#include "platform/auth/principal.h"
#include "platform/auth/secrets/owner.h"

template <>
struct ot::yaml::Record<ot::lab::RosterLab> {
  using M = ot::lab::RosterLab;
  static constexpr std::string_view kName = "lab.RosterLab";
  static constexpr auto kFields = std::tuple{Field("folder", &M::Folder),
                                             Field("domain", &M::Domain),
                                             Field("root_domain", &M::RootDomain),
                                             Field("allow_public_access", &M::AllowPublicAccess),
                                             Field("allow_public_ai_use", &M::AllowPublicAIUse),
                                             Field("allow_domain_ai_use", &M::AllowDomainAIUse),
                                             Field("repo", &M::Repo),
                                             Field("bucket", &M::Bucket),
                                             Field("pat_env", &M::PATEnv),
                                             Field("gcs_sa_env", &M::GCSServiceAccountEnv),
                                             Field("anthropic_key_env", &M::AnthropicKeyEnv),
                                             Field("openai_key_env", &M::OpenAIKeyEnv),
                                             Field("gemini_key_env", &M::GeminiKeyEnv),
                                             Field("default", &M::Default)};
};

template <>
struct ot::yaml::Record<ot::lab::Roster> {
  using M = ot::lab::Roster;
  static constexpr std::string_view kName = "lab.Roster";
  static constexpr auto kFields = std::tuple{Field("labs", &M::Labs)};
};

namespace ot::lab {

Result<Roster> LoadRoster(std::string_view root) {
  auto text = files::ReadFileInFolder(root, kRosterFile, kMaxRosterBytes);
  if (!text) {
    if (Is(text.error(), files::ErrMissing)) return Roster{};
    return Fail(printfmt::Errorf("reading lab roster: %w", text.error()));
  }
  return ParseRoster(*text);
}

Result<Roster> ParseRoster(std::string_view text) {
  Roster roster;
  yaml::Document doc;
  if (Status decoded = yaml::DecodeText(text, doc, roster); !decoded.ok()) {
    return Fail(printfmt::Errorf("parsing lab roster: %w", decoded.error()));
  }
  return roster;
}

Status Service::EnsureRoot() const {
  std::error_code ec;
  std::filesystem::create_directories(deps_.Root, ec);
  if (ec) return printfmt::Errorf("creating labs root %q: %s", deps_.Root, ec.message());
  return {};
}

Result<models::Lab> Service::ApplyRosterLab(const Context& ctx, const RosterLab& entry) const {
  OT_ASSIGN_OR_RETURN(models::Slug slug, labidentity::ParseLabSlug(entry.Folder));
  const std::string& domain = entry.Domain;
  std::string root_domain;
  if (!entry.RootDomain.empty()) {
    // Taken as written, lowered; a public suffix would join unrelated organisations.
    root_domain = LowerASCII(Trimmed(entry.RootDomain));
    if (auth::RootDomain(root_domain).empty()) {
      return Fail(printfmt::Errorf("lab roster %s: root_domain %q is a public suffix, not an organisation's domain",
                                slug.String(), root_domain));
    }
  } else {
    root_domain = auth::RootDomain(LowerASCII(domain));
  }
  std::string bucket = Trimmed(WithoutBucketScheme(entry.Bucket));

  models::Lab row;
  auto existing = deps_.Labs->GetBySlug(ctx, slug);
  if (!existing) {
    if (!Is(existing.error(), models::ErrNotFound)) return Fail(existing.error());
    models::CreateLabParams params;
    params.Slug = slug;
    params.Domain = domain;
    params.RootDomain = root_domain;
    params.AllowPublicAccess = entry.AllowPublicAccess;
    params.AllowPublicAIUse = entry.AllowPublicAIUse;
    params.AllowDomainAIUse = entry.AllowDomainAIUse;
    params.Repo = entry.Repo;
    params.Bucket = bucket;
    params.LifecycleState = models::LifecycleReady;
    OT_ASSIGN_OR_RETURN(row, deps_.Labs->Create(ctx, params));
  } else {
    // Everything the roster sets is written, empty or false included; name and prefix stay.
    models::UpdateLabPatch patch;
    patch.Domain = domain;
    patch.RootDomain = root_domain;
    patch.Repo = entry.Repo;
    patch.Bucket = bucket;
    patch.AllowPublicAccess = entry.AllowPublicAccess;
    patch.AllowPublicAIUse = entry.AllowPublicAIUse;
    patch.AllowDomainAIUse = entry.AllowDomainAIUse;
    OT_ASSIGN_OR_RETURN(row, deps_.Labs->Update(ctx, existing->ID, patch));
  }

  const std::pair<const secrets::CredentialKind*, const std::string*> seeds[] = {
      {&secrets::CredentialGitHubPAT, &entry.PATEnv},
      {&secrets::CredentialGCSServiceAccount, &entry.GCSServiceAccountEnv},
      {&secrets::CredentialAnthropic, &entry.AnthropicKeyEnv},
      {&secrets::CredentialOpenAI, &entry.OpenAIKeyEnv},
      {&secrets::CredentialGemini, &entry.GeminiKeyEnv},
  };
  for (const auto& [kind, env] : seeds) (void)seedCredential(row, *kind, *env);
  return row;
}

// Seeding never fails the entry: problems are warnings. The value is held in memory only.
Status Service::seedCredential(const models::Lab& row, const secrets::CredentialKind& kind,
                               const std::string& env) const {
  if (env.empty()) return {};
  std::optional<std::string> raw = deps_.Env(env);
  std::string value = raw ? Trimmed(*raw) : std::string();
  std::string lab_id = row.ID.String();
  if (value.empty()) {
    logger().Warn("boot: roster lab credential env var is empty", {{"lab", lab_id}, {"env", env}});
    return {};
  }
  Status seeded = deps_.Secrets->SetEnvironment(secrets::LabCredential(lab_id, kind), secrets::APIKey(value));
  if (!seeded.ok()) {
    logger().Warn("boot: seeding roster lab credential", {{"lab", lab_id}, {"env", env}, {"error", seeded.error()}});
  }
  return seeded;
}

}  // namespace ot::lab
