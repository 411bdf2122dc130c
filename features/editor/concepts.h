// The built-in notes on the scenario language: one entry per concept with its title, a plain
// explanation, the words that call for it and its page on the documentation site, and the
// syntax shape of the concepts that have one. Built once at start-up, read-only afterwards.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ot::editor {

// The documentation site the notes link into.
inline constexpr std::string_view kDocsSite = "https://docs.ostrel.dev";

struct Concept {
  std::string Key{};
  std::string Title{};
  std::string Body{};
  std::vector<std::string> Terms{};
  std::string Docs{};  // the full address
};

// The 43 concepts in table order.
const std::vector<Concept>& Corpus();
// The entry of a concept key, or null.
const Concept* ConceptByKey(std::string_view key);
// The syntax shape of a concept key; empty for concepts without one.
std::string_view ShapeOf(std::string_view key);

}  // namespace ot::editor
