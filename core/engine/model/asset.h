// Asset albums: numbered files of one kind, named by the album's prefix and item number.
//
//   AssetSpec birds{.Name = "birds", .Format = "png", .Count = 120};
//   birds.AssetPath(7);   // "assets/birds/birds-007.png"
//   birds.Sample(119);    // "assets/birds/birds-120.png"
//
// Read-only after the compile; safe to share.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace ot::model {

struct AssetSpec {
  std::string Name{};
  std::string Prefix{};  // file name prefix; Name when empty
  std::string Format{};  // the file extension
  int64_t Width = 0;
  int64_t Height = 0;
  int64_t Duration = 0;
  int64_t Count = 0;  // items in the album
  std::string BaseURL{};

  // "<prefix>-<item>.<format>", the item zero-padded to as many digits as Count has, placed
  // under "<BaseURL>/" when BaseURL is set, else under "assets/<Name>/".
  std::string AssetPath(int64_t item) const;
  // AssetPath((index mod Count) + 1): items are numbered from 1. An album of no items is not
  // sampled (its Sample gives AssetPath(index + 1) rather than dividing by 0).
  std::string Sample(int64_t index) const;
};

// Albums by name.
using AssetMap = std::map<std::string, AssetSpec>;

}  // namespace ot::model
