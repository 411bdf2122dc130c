#include "platform/auth/secrets/owner.h"

#include "base/printfmt/printfmt.h"

namespace ot::secrets {

std::string Owner::Path() const { return Kind + "/" + ID + "/" + Credential.String(); }

bool SafeSegment(std::string_view text) {
  return !text.empty() && text != "." && text != ".." && text.find('/') == std::string_view::npos &&
         text.find('\\') == std::string_view::npos;
}

Status Owner::Validate() const {
  if (Kind != OwnerUser && Kind != OwnerLab) return printfmt::Errorf("secret store: unknown owner kind %q", Kind);
  if (!SafeSegment(ID)) return printfmt::Errorf("secret store: invalid owner id %q", ID);
  if (Credential == CredentialGitHubPAT || Credential == CredentialGCSServiceAccount) {
    if (Kind == OwnerUser) return printfmt::Errorf("secret store: credential kind %q is lab-only", Credential.String());
    return {};
  }
  for (const CredentialKind& kind : ModelProviderCredentials) {
    if (Credential == kind) return {};
  }
  if (Credential == CredentialPreferredProvider) return {};
  return printfmt::Errorf("secret store: unknown credential kind %q", Credential.String());
}

Owner LabCredential(std::string_view lab_id, const CredentialKind& kind) {
  return Owner{std::string(OwnerLab), std::string(lab_id), kind};
}
Owner LabAnthropicKey(std::string_view lab_id) { return LabCredential(lab_id, CredentialAnthropic); }
Owner LabGitHubPAT(std::string_view lab_id) { return LabCredential(lab_id, CredentialGitHubPAT); }
Owner LabGCSServiceAccount(std::string_view lab_id) { return LabCredential(lab_id, CredentialGCSServiceAccount); }

}  // namespace ot::secrets
