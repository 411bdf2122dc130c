#include "core/engine/model/provenance/source_map.h"

namespace ot::provenance {

Position SourceMap::Lookup(const ConfigPath& path) const {
  for (size_t n = path.segments().size(); n >= 1; --n) {
    auto it = entries_.find(path.KeyOfPrefix(n));
    if (it != entries_.end() && it->second.Pos.Line > 0) return it->second.Pos;
  }
  return Position{};
}

void SourceMap::Set(const ConfigPath& path, Position pos) { entries_[path.Key()].Pos = pos; }

void SourceMap::SetAuthored(const ConfigPath& path, std::string text) {
  entries_[path.Key()].Authored = std::move(text);
}

std::optional<std::string> SourceMap::Authored(const ConfigPath& path) const {
  auto it = entries_.find(path.Key());
  if (it == entries_.end() || it->second.Authored.empty()) return std::nullopt;
  return it->second.Authored;
}

}  // namespace ot::provenance
