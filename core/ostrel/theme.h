// The theme of a scenario package: brand colours, surface colours, a logo and fonts. The scenario
// packages read it from the package's theme file; ThemeJSON writes it with the same keys.
#pragma once

#include <string>

namespace ot::ostrel {

// The ten shades of the brand colour, under the keys "50" to "900".
struct BrandRamp {
  std::string S50, S100, S200, S300, S400, S500, S600, S700, S800, S900;
};

struct Fonts {
  std::string Display;  // "display"
  std::string Body;     // "body"
  std::string Mono;     // "mono"
};

struct Theme {
  BrandRamp Brand;      // "brand"
  std::string Fg;       // "fg"
  std::string Surface;  // "surface"
  std::string Canvas;   // "canvas"
  std::string Border;   // "border"
  std::string Logo;     // "logo"
  ostrel::Fonts Fonts;  // "fonts"
};

// The theme as a JSON object with its members in declared order; every empty text is left out,
// and so is a record whose texts are all empty.
std::string ThemeJSON(const Theme& theme);

}  // namespace ot::ostrel
