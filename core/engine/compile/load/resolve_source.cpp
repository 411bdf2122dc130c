#include "core/engine/compile/load/resolve_source.h"

#include <string>
#include <utility>

#include "core/engine/compile/load/decode_source.h"
#include "core/engine/compile/sourcewalk/walk.h"

namespace ot::load {

ResolvedSource ResolveSource(const SourceBuffer& buffer) {
  // Without overrides; a view shows what it can, so parameter findings are not reported here.
  DecodedSource decoded = Decode(buffer.Bytes(), {});
  // A text that is not YAML has no elements to index and nothing to decode.
  if (!decoded.source_tree) return ResolvedSource{};
  sourcewalk::WalkResult walked = sourcewalk::Walk(buffer.Bytes(), *decoded.source_tree);
  ResolvedSource out{.Index = walked.index, .Builder = std::nullopt};
  if (decoded.error) return out;

  out.Builder = ConfigBuilder{
      .raw = std::move(decoded.raw),
      .tree = std::move(decoded.tree),
      .values = std::move(decoded.values),
      .order = std::move(walked.order),
      .configDir = std::string(buffer.Dir()),
      .filename = "",
      .seedFiles = seedfile::SeedFiles::kUseSeedFiles,
      .source = std::move(walked.source),
      .index = std::move(walked.index),
      .parameters = std::move(decoded.params.parameters),
  };
  return out;
}

}  // namespace ot::load
