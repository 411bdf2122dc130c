/*
 * Builds and reads prompt values: the embedded value of an asset with the SHA-256 of its text, the
 * JSON form, lookup by name, and the selector check.
 */
#include "agentics/prompts/prompts.h"
#include "base/fingerprint/fingerprint.h"

namespace ot::prompts {

nlohmann::json ToJSON(const Value& value) {
  nlohmann::json out = {{"text", value.Text},
                        {"name", value.Name},
                        {"source", value.Source},
                        {"hash", value.Hash},
                        {"contract_version", value.ContractVersion}};
  // A value without a version, such as one from Embedded, leaves the key out instead of writing
  // null.
  if (value.Version) out["langfuse_version"] = *value.Version;
  return out;
}

std::string Text(const Set& set, std::string_view name) {
  auto found = set.find(std::string(name));
  return found == set.end() ? std::string() : found->second.Text;
}

Value Embedded(const Asset& asset) {
  return Value{.Text = asset.Fallback,
               .Name = asset.Name,
               .Source = "embedded",
               .Hash = Hash(asset.Fallback),
               .ContractVersion = asset.ContractVersion};
}

std::string Hash(std::string_view text) { return fingerprint::Sha256Hex(text); }

Status ValidateSelector(const Selector& selector) {
  // True when both or neither are set: label "x" with version 4 compares false == false. An empty
  // label with version -1 passes that comparison, hence the separate sign check.
  if (selector.Label.empty() == (selector.Version == 0) || selector.Version < 0) {
    return Error::New("prompt selector requires one nonempty label or positive version");
  }
  return Status();
}

}  // namespace ot::prompts
