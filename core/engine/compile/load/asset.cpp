/*
 * Turns authored albums into model specs, walking them in name order and giving each one either a
 * spec or findings, never both. The format is looked up first, since it decides which sizes are
 * then checked. A refused album does not stop the loop, so the result can hold good albums and
 * joined findings together.
 */
#include "core/engine/compile/load/asset.h"

#include <array>
#include <string_view>

#include "base/errors/error_list.h"
#include "core/engine/compile/load/rules.h"
#include "core/engine/issue/rule.h"

namespace ot::load {
namespace {

const authoring::AssetFormat* FindFormat(std::string_view name) {
  for (const authoring::AssetFormat& format : authoring::kAssetFormats) {
    if (format.Name == name) return &format;
  }
  return nullptr;
}

}  // namespace

std::pair<model::AssetMap, std::optional<Error>> ConvertAssets(
    const std::map<std::string, authoring::RawAssetSpec>& authored) {
  model::AssetMap albums;
  ErrorList errors;
  for (const auto& [name, raw] : authored) {
    // Puts the album name in front, so the call sites pass just the rule's other arguments.
    auto finding = [&name](const issue::Rule& rule, std::vector<printfmt::Arg> rest) {
      rest.insert(rest.begin(), printfmt::Arg(name));
      return issue::Violation{rule, provenance::ConfigPath{}, std::move(rest)}.AsError();
    };
    const authoring::AssetFormat* format = FindFormat(raw.format);
    if (format == nullptr) {
      errors.Add(finding(ruleAssetFormat, {raw.format}));
      // Without a format the needed sizes are unknown, so count and sizes go unchecked: "PNG" with
      // count 0 gives A0116 alone.
      continue;
    }
    // `errors` is shared by the albums, so growth past this mark, not emptiness, shows that this
    // one failed.
    const size_t before = errors.size();
    if (raw.count < 1) errors.Add(finding(ruleAssetCount, {raw.count}));
    if (format->NeedsWidthAndHeight) {
      if (raw.width < 1) errors.Add(finding(ruleAssetSize, {raw.format, "width", raw.width}));
      if (raw.height < 1) errors.Add(finding(ruleAssetSize, {raw.format, "height", raw.height}));
    }
    if (format->NeedsDuration && raw.duration < 1) {
      errors.Add(finding(ruleAssetSize, {raw.format, "duration", raw.duration}));
    }
    if (errors.size() != before) continue;
    albums.emplace(name, model::AssetSpec{.Name = name,
                                          .Prefix = raw.prefix.empty() ? name : raw.prefix,
                                          .Format = raw.format,
                                          .Width = raw.width,
                                          .Height = raw.height,
                                          .Duration = raw.duration,
                                          .Count = raw.count,
                                          .BaseURL = raw.base_url});
  }
  return {std::move(albums), errors.Join()};
}

}  // namespace ot::load
