#include "core/engine/model/asset.h"

#include "base/printfmt/printfmt.h"

namespace ot::model {
namespace {

// The number of characters of n in decimal, sign included.
int decimalWidth(int64_t n) { return static_cast<int>(printfmt::Sprintf("%d", n).size()); }

}  // namespace

std::string AssetSpec::AssetPath(int64_t item) const {
  const std::string& prefix = Prefix.empty() ? Name : Prefix;
  // The format's width is fixed per album, so the verb is built with it spelled out.
  const std::string number = printfmt::Sprintf("%0" + std::to_string(decimalWidth(Count)) + "d", item);
  std::string file = prefix + "-" + number + "." + Format;
  if (!BaseURL.empty()) return BaseURL + "/" + file;
  return "assets/" + Name + "/" + file;
}

std::string AssetSpec::Sample(int64_t index) const {
  if (Count <= 0) return AssetPath(index + 1);  // not meant to be sampled; no division by 0
  return AssetPath(index % Count + 1);
}

}  // namespace ot::model
