// The example scenario packages carried inside the program, and the copy of one to a folder.
//
//   for (const scenario_templates::Template& t : *scenario_templates::List()) Show(t.ID, t.Name);
//   OT_ASSIGN_OR_RETURN(std::string folder, scenario_templates::Extract("CoffeeShop", staging));
//   // staging/CoffeeShop with coffee-shop.yaml, seed/baristas.csv and docs/index.html
//
// The files are a read-only table compiled into the program (base/embedfs), one top-level
// folder per template. "blank" has no folder: the content package builds it from its own text.
// Thread-safe; only Extract writes, and only under the folder it returns.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"

namespace ot::scenario_templates {

// The template without a folder.
inline constexpr std::string_view kBlankID = "blank";

struct Template {
  std::string ID{};    // "id"
  std::string Name{};  // "name"
  bool operator==(const Template&) const = default;
};

// {"blank", "Blank YAML"}, then one entry per template folder in byte order (ID = Name = the
// folder's name).
Result<std::vector<Template>> List();

// Copies the template `id` (matched exactly) to destination_parent/id, overwriting same-named
// files and leaving others, and returns that folder. An unknown id fails with "unknown scenario
// template %q: %w" wrapping ErrNotExist; a failed copy with "deploy template %q: extracting
// package: %w" (what was copied stays).
Result<std::string> Extract(std::string_view id, const std::string& destination_parent);

inline constexpr Sentinel ErrNotExist{"file does not exist"};

// The JSON array of the listing: [{"id":"blank","name":"Blank YAML"},...].
std::string ToJSON(const std::vector<Template>& templates);

}  // namespace ot::scenario_templates
