// The files of ui/, embedded at build time (the generated studio_assets.cpp), keyed by "/name".
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace ot::shell {

const std::map<std::string, std::string_view, std::less<>>& EmbeddedAssets();

}  // namespace ot::shell
