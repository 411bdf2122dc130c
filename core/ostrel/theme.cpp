/*
 * Turns a theme into one line of JSON. Small records (the brand ramp, the fonts) are built first
 * through a shared helper, then joined with the plain texts into an outer object. Member order in
 * the output comes from the order of the lists here, since the ordered JSON type keeps insertion
 * order.
 */
#include "core/ostrel/theme.h"

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

namespace ot::ostrel {
namespace {

using Members = std::vector<std::pair<const char*, const std::string*>>;

// An object of the non-empty members, in the given order (ordered_json keeps insertion order).
nlohmann::ordered_json Object(const Members& members) {
  // Starts as an explicit object, because a default-constructed value is null and would not dump
  // as {}.
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& [key, value] : members) {
    // The list holds pointers, so texts are copied here and not while the list is built; the theme
    // must outlive the call.
    if (!value->empty()) object[key] = *value;
  }
  return object;
}

}  // namespace

std::string ThemeJSON(const Theme& theme) {
  const BrandRamp& b = theme.Brand;
  nlohmann::ordered_json brand = Object({{"50", &b.S50},
                                         {"100", &b.S100},
                                         {"200", &b.S200},
                                         {"300", &b.S300},
                                         {"400", &b.S400},
                                         {"500", &b.S500},
                                         {"600", &b.S600},
                                         {"700", &b.S700},
                                         {"800", &b.S800},
                                         {"900", &b.S900}});
  nlohmann::ordered_json fonts =
      Object({{"display", &theme.Fonts.Display}, {"body", &theme.Fonts.Body}, {"mono", &theme.Fonts.Mono}});
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // Tested before the move: a ramp without shades is an empty object here, and assigning it would
  // write "brand":{}.
  if (!brand.empty()) out["brand"] = std::move(brand);
  for (const auto& [key, value] : Members{{"fg", &theme.Fg},
                                          {"surface", &theme.Surface},
                                          {"canvas", &theme.Canvas},
                                          {"border", &theme.Border},
                                          {"logo", &theme.Logo}}) {
    if (!value->empty()) out[key] = *value;
  }
  if (!fonts.empty()) out["fonts"] = std::move(fonts);
  // With just S500 "#0af" and Logo "a.svg" set, the result is
  // {"brand":{"500":"#0af"},"logo":"a.svg"}; a theme of empty texts gives {}.
  return out.dump();
}

}  // namespace ot::ostrel
