// Cutting a text at every occurrence of one character.
//
//   Split("self.home.x", '.');   // {"self", "home", "x"}
//   Split("a..b", '.');          // {"a", "", "b"}: empty parts are parts
//   Split("", '.');              // {""}
#pragma once

#include <string_view>
#include <vector>

namespace ot::text {

// The parts of `text` between the separators, in order; views into `text`.
std::vector<std::string_view> Split(std::string_view text, char separator);

}  // namespace ot::text
