#include "core/engine/model/provenance/element.h"

#include <ranges>
#include <string_view>

namespace ot::provenance {
namespace {

std::string LastNamed(const std::vector<Crumb>& path, std::string_view concept_name) {
  for (const Crumb& crumb : std::views::reverse(path)) {
    if (crumb.Concept == concept_name) return crumb.Name;
  }
  return {};
}

}  // namespace

std::string Element::Machine() const { return LastNamed(Path, "machine"); }
std::string Element::State() const { return LastNamed(Path, "state"); }
std::string Element::Event() const { return LastNamed(Path, "event"); }

std::optional<DetailCursor> Element::ResolveDetail(int64_t caret) const {
  if (Detail.empty()) return std::nullopt;
  int64_t best = -1;
  size_t cursor = 0;
  for (size_t i = 0; i < Detail.size(); ++i) {
    for (int64_t offset : {Detail[i].KeyByte, Detail[i].ValueByte}) {
      if (offset <= caret && offset >= best) {
        cursor = i;
        best = offset;
      }
    }
  }
  return DetailCursor{Detail, cursor};
}

}  // namespace ot::provenance
