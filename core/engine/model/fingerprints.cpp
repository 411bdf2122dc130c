/*
 * Computes short text fingerprints with the shared fingerprint library and compares two tables of
 * them. Differences come back as readable messages instead of an error, so the caller decides how
 * serious a mismatch is.
 */
#include "core/engine/model/fingerprints.h"

#include "base/fingerprint/fingerprint.h"
#include "base/printfmt/printfmt.h"

namespace ot::model {

std::string ConfigFingerprint(std::string_view bytes) { return fingerprint::Fingerprint(bytes); }

std::string ConfigFingerprint(std::initializer_list<std::string_view> pieces) {
  // Piece boundaries leave no trace in the result: {"ab", "c"} and {"a", "bc"} give the same
  // fingerprint.
  fingerprint::Fingerprinter f;
  for (const std::string_view piece : pieces) f.Add(piece);
  return f.Fingerprint();
}

std::string CatalogFingerprint(std::string_view bytes) { return fingerprint::Fingerprint(bytes); }

std::vector<std::string> CompareCatalogFingerprints(const std::map<std::string, std::string>& have,
                                                    const std::map<std::string, std::string>& want,
                                                    std::string_view haveLabel, std::string_view wantLabel) {
  std::vector<std::string> problems;
  for (const auto& [name, print] : have) {
    auto it = want.find(name);
    if (it == want.end()) {
      problems.push_back(printfmt::Sprintf("catalog %q present in %s but absent from %s", name, haveLabel, wantLabel));
    } else if (it->second != print) {
      problems.push_back(printfmt::Sprintf("catalog %q fingerprint %q in %s does not match %q in %s", name, print,
                                        haveLabel, it->second, wantLabel));
    }
  }
  // Only names missing from `have` matter here. Names in both tables were compared in the first
  // pass, so a mismatch is reported once.
  for (const auto& [name, print] : want) {
    if (!have.contains(name)) {
      problems.push_back(printfmt::Sprintf("catalog %q present in %s but absent from %s", name, wantLabel, haveLabel));
    }
  }
  return problems;
}

}  // namespace ot::model
