// Time-limited download links for dataset files: version-4 signed URLs of the storage service,
// whose bytes are signed remotely by the IAM credentials service as the signing account.
//
//   gcs::Signer signer(gcs::SignerSettings::FromEnvironment());   // read once, before threads
//   OT_ASSIGN_OR_RETURN(std::string url, signer.SignedDownloadURL(ctx, "acme-labs", "dev-acme/x.duckdb", 1h));
//
// The signing account is OT_SIGNER_SA, else GOOGLE_SERVICE_ACCOUNT, else the metadata server's
// "default" account. An empty bucket fails with artifacts::ErrGCSDisabled before any request; no
// account with an error that is artifacts::ErrNoSigner. A lifetime must be positive and at most
// seven days (the scheme's longest). Thread-safe.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "data/gcs/credentials.h"
#include "features/artifacts/artifacts.h"

namespace ot::gcs {

struct SignerSettings {
  std::string SignerAccount{};   // OT_SIGNER_SA
  std::string ServiceAccount{};  // GOOGLE_SERVICE_ACCOUNT
  std::string MetadataBase = "http://metadata.google.internal";
  std::string IAMBase = "https://iamcredentials.googleapis.com";
  std::string StorageHost = "storage.googleapis.com";
  std::chrono::system_clock::time_point Now{};  // the signing time; the system clock when zero
  static SignerSettings FromEnvironment();
};

class Signer final : public artifacts::URLSigner {
 public:
  explicit Signer(SignerSettings settings);
  Result<std::string> SignedDownloadURL(const Context& ctx, const std::string& bucket, const std::string& object,
                                        std::chrono::seconds lifetime) override;

 private:
  Result<std::string> account(const Context& ctx) const;
  Result<std::string> signBlob(const Context& ctx, const std::string& account, const std::string& bytes) const;
  SignerSettings settings_;
  std::shared_ptr<TokenSource> tokens_;  // the default credentials
};

}  // namespace ot::gcs
