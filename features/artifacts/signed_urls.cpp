// Time-limited download links for the data files of a dataset kept in a storage bucket.
#include "base/printfmt/printfmt.h"
#include "base/text/trim.h"
#include "features/artifacts/artifacts.h"

namespace ot::artifacts {
namespace {

// The parts of a "/"-separated text without empty, "." and ".." steps; false when a ".." would
// climb above the start (the key would leave the prefix).
bool CleanParts(std::string_view text, std::vector<std::string>& parts) {
  // Each round cuts one step up to the next "/", so "a/./b//../c" ends as {"a", "c"}. Callers must
  // pass an empty vector, since ".." pops whatever it holds.
  size_t start = 0;
  // After the last step, start is size + 1, which ends the loop; an empty text yields one empty
  // step and succeeds with no parts.
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view part = text.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return false;
      parts.pop_back();
      continue;
    }
    parts.emplace_back(part);
  }
  return true;
}

// Works on the name as given: "plots/a.csv/" becomes "a.csv".
std::string LinkName(std::string_view name) {
  if (name.empty()) return ".";
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  if (name == "/") return "/";
  size_t slash = name.rfind('/');
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

}  // namespace

Result<std::vector<DatasetLink>> SignedDatasetURLs(const Context& ctx, URLSigner& signer,
                                                   const DatasetLocation& location,
                                                   const std::vector<std::string>& names,
                                                   std::chrono::seconds lifetime) {
  const std::string bucket(text::TrimSpace(location.Bucket));
  if (bucket.empty()) return Fail(Error::From(ErrGCSDisabled));
  std::vector<std::string> prefix;
  if (!CleanParts(location.ObjectPrefix, prefix)) {
    return Fail(printfmt::Errorf("dataset prefix %q climbs above the bucket", location.ObjectPrefix));
  }
  std::vector<DatasetLink> links;
  for (const std::string& name : names) {
    std::vector<std::string> below;
    // The name is cleaned apart from the prefix, so with prefix "data" the name "../x" is refused
    // instead of cancelling "data". A name that cleans to nothing, such as "." or "a/..", is
    // refused too.
    if (!CleanParts(name, below) || below.empty()) {
      return Fail(printfmt::Errorf("dataset file %q does not name an object below the dataset", name));
    }
    std::string key;
    for (const std::vector<std::string>* parts : {&prefix, &below}) {
      // Prefix "data/v1" and name "./a.csv" give "data/v1/a.csv"; an empty prefix adds no leading
      // slash.
      for (const std::string& p : *parts) key += (key.empty() ? "" : "/") + p;
    }
    // The first failure ends the call, so callers get links for all names or none.
    OT_ASSIGN_OR_RETURN(std::string url, signer.SignedDownloadURL(ctx, bucket, key, lifetime));
    links.push_back({LinkName(name), std::move(url)});
  }
  return links;
}

}  // namespace ot::artifacts
