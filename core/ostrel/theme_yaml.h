// The YAML keys of a scenario package's theme file ("theme.yaml"): the brand ramp under "50" to
// "900", the surface colours, the logo and the fonts. The package reader decodes the file with
// them and the quickstart writes a theme with them.
#pragma once

#include <string_view>
#include <tuple>

#include "base/yaml/record.h"
#include "core/ostrel/theme.h"

template <>
struct ot::yaml::Record<ot::ostrel::BrandRamp> {
  static constexpr std::string_view kName = "scenario.BrandRamp";
  static constexpr auto kFields =
      std::tuple{Field("50", &ostrel::BrandRamp::S50),   Field("100", &ostrel::BrandRamp::S100),
                 Field("200", &ostrel::BrandRamp::S200), Field("300", &ostrel::BrandRamp::S300),
                 Field("400", &ostrel::BrandRamp::S400), Field("500", &ostrel::BrandRamp::S500),
                 Field("600", &ostrel::BrandRamp::S600), Field("700", &ostrel::BrandRamp::S700),
                 Field("800", &ostrel::BrandRamp::S800), Field("900", &ostrel::BrandRamp::S900)};
};
template <>
struct ot::yaml::Record<ot::ostrel::Fonts> {
  static constexpr std::string_view kName = "scenario.Fonts";
  static constexpr auto kFields = std::tuple{Field("display", &ostrel::Fonts::Display),
                                             Field("body", &ostrel::Fonts::Body), Field("mono", &ostrel::Fonts::Mono)};
};
template <>
struct ot::yaml::Record<ot::ostrel::Theme> {
  static constexpr std::string_view kName = "scenario.Theme";
  static constexpr auto kFields =
      std::tuple{Field("brand", &ostrel::Theme::Brand),     Field("fg", &ostrel::Theme::Fg),
                 Field("surface", &ostrel::Theme::Surface), Field("canvas", &ostrel::Theme::Canvas),
                 Field("border", &ostrel::Theme::Border),   Field("logo", &ostrel::Theme::Logo),
                 Field("fonts", &ostrel::Theme::Fonts)};
};
