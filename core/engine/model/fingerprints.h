// Fingerprints of the scenario text, seed files and catalogs an experiment was built from, and
// the comparison of two catalog fingerprint tables.
//
//   ConfigFingerprint("");    // "e3b0c44298fc1c14"
//   CompareCatalogFingerprints({{"a", "x"}}, {{"a", "y"}, {"b", "z"}}, "manifest", "config");
//     // {"catalog \"a\" fingerprint \"x\" in manifest does not match \"y\" in config",
//     //  "catalog \"b\" present in config but absent from manifest"}
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ot::model {

// The first 8 bytes of the SHA-256 digest of `bytes` as 16 lowercase hex digits. Taken of the
// compile's fingerprint input and of each seed file's bytes.
std::string ConfigFingerprint(std::string_view bytes);
// The same of the pieces taken in turn, as if they were one text, without joining them.
std::string ConfigFingerprint(std::initializer_list<std::string_view> pieces);
// The same computation, taken of each catalog file's bytes or of inline entries' JSON.
std::string CatalogFingerprint(std::string_view bytes);

// The differences between two tables of catalog name to fingerprint, empty when they agree:
// first, for each name of `have` in ascending order, "catalog %q fingerprint %q in %s does not
// match %q in %s" when `want` holds another fingerprint, or "catalog %q present in %s but
// absent from %s" (haveLabel, wantLabel) when `want` lacks it; then, for each name of `want`
// in ascending order that `have` lacks, "catalog %q present in %s but absent from %s"
// (wantLabel, haveLabel).
std::vector<std::string> CompareCatalogFingerprints(const std::map<std::string, std::string>& have,
                                                    const std::map<std::string, std::string>& want,
                                                    std::string_view haveLabel, std::string_view wantLabel);

}  // namespace ot::model
