// A compile of an editor buffer for views and cursor lookups, which need a compiled scenario
// even when it does not validate.
//
//   ResolvedSource r = ResolveSource(buffer);
//   if (r.Builder) {
//     BuildResult built = std::move(*r.Builder).Build();   // built.Config, built.SourceMap
//   }
//
// Unlike LoadConfig, nothing is reported: no document-type check is made, overrides are none
// and parameter findings are dropped.
#pragma once

#include <optional>

#include "core/engine/compile/load/config_builder.h"
#include "core/engine/compile/load/source.h"
#include "core/engine/model/provenance/element_index.h"

namespace ot::load {

struct ResolvedSource {
  provenance::Index Index;  // the walk's element index, also when the text does not decode
  // Ready to Build when the text decodes.
  std::optional<ConfigBuilder> Builder;
};

// Decodes a buffer without overrides; the caller runs Build and reads the config and the source
// map from its result.
ResolvedSource ResolveSource(const SourceBuffer& buffer);

}  // namespace ot::load
