// The descriptive block of a scenario, carried unchanged to views, packages and answers.
#pragma once

#include <string>
#include <vector>

namespace ot::model {

// YAML and JSON keys beside the members; every key is left out when empty.
struct Metadata {
  std::string DisplayName{};        // display_name
  std::string Tagline{};            // tagline
  std::string Description{};        // description
  std::string Context{};            // context
  std::string Category{};           // category
  std::vector<std::string> Tags{};  // tags
  std::string Domain{};             // domain
  std::string Author{};             // author
  std::string Version{};            // version

  bool operator==(const Metadata&) const = default;
};

}  // namespace ot::model
