/*
 * Turns a fixed lab entry into YAML text and puts that text in the labs root. WriteRoster drives
 * the other two functions: it encodes first, so an encoding failure returns before the disk is
 * touched, then makes the folder if needed and replaces the file. It does not read the old file,
 * so edits made there by hand are lost.
 */
#include "runtime/local/store/roster.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "base/printfmt/printfmt.h"
#include "base/yaml/emit.h"
#include "base/yaml/node.h"
#include "core/filesystem/fsutil/fsutil.h"
#include "manage/laboratory/lab/lab.h"

namespace ot::localstore {

lab::RosterLab LocalRosterLab() {
  // The three key fields hold names of environment variables, not keys. Domain, RootDomain, Repo,
  // Bucket and the other two variable names stay at the defaults of lab::RosterLab.
  return lab::RosterLab{.Folder = std::string(kLabSlug),
                        .AllowPublicAccess = true,
                        .AllowPublicAIUse = true,
                        .AllowDomainAIUse = false,
                        .AnthropicKeyEnv = "ANTHROPIC_API_KEY",
                        .OpenAIKeyEnv = "OPENAI_API_KEY",
                        .GeminiKeyEnv = "GEMINI_API_KEY",
                        .Default = false};
}

Result<std::string> EncodeRoster(const lab::RosterLab& entry) {
  yaml::Document doc;
  yaml::Node& top = yaml::NewMapping(doc);
  yaml::Node& labs = yaml::NewSequence(doc);
  yaml::Node& item = yaml::NewMapping(doc);
  auto text = [&](std::string_view key, const std::string& value) {
    yaml::Append(doc, item, yaml::NewScalar(doc, key), yaml::NewScalar(doc, value));
  };
  // The !!bool tag marks the word as a boolean; text passes no tag for its strings.
  auto flag = [&](std::string_view key, bool value) {
    yaml::Append(doc, item, yaml::NewScalar(doc, key), yaml::NewScalar(doc, value ? "true" : "false", "!!bool"));
  };
  // The keys in the order the roster reader names them.
  text("folder", entry.Folder);
  text("domain", entry.Domain);
  text("root_domain", entry.RootDomain);
  flag("allow_public_access", entry.AllowPublicAccess);
  flag("allow_public_ai_use", entry.AllowPublicAIUse);
  flag("allow_domain_ai_use", entry.AllowDomainAIUse);
  text("repo", entry.Repo);
  text("bucket", entry.Bucket);
  text("pat_env", entry.PATEnv);
  text("gcs_sa_env", entry.GCSServiceAccountEnv);
  text("anthropic_key_env", entry.AnthropicKeyEnv);
  text("openai_key_env", entry.OpenAIKeyEnv);
  text("gemini_key_env", entry.GeminiKeyEnv);
  flag("default", entry.Default);
  yaml::Append(doc, labs, item);
  yaml::Append(doc, top, yaml::NewScalar(doc, "labs"), labs);
  return yaml::Emit(top);
}

Status WriteRoster(const std::string& root) {
  OT_ASSIGN_OR_RETURN(std::string text, EncodeRoster(LocalRosterLab()));
  std::error_code ec;
  if (!std::filesystem::is_directory(root, ec)) {
    // Makes one level only, so the parent must exist. EEXIST passes, which covers a folder made by
    // another process after the check above.
    if (::mkdir(root.c_str(), 0755) != 0 && errno != EEXIST) {
      return Fail(printfmt::Errorf("mkdir %s: %s", root, std::strerror(errno)));
    }
  }
  // Written whole or not at all, so a crash never leaves a half roster for the next start.
  return fsutil::WriteBytes(root + "/" + std::string(lab::kRosterFile), text);
}

}  // namespace ot::localstore
