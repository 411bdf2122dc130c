// The catalog entry of one workflow: its graph's name, version, description and chart, with
// the reopen action for in-process readers (never written to JSON).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "agentics/workflows/graph/graph.h"
#include "base/jsonrecord/record.h"

namespace ot::workflows {

struct GraphInfo {
  std::string Name{};
  int64_t Version = 0;
  std::string Description{};
  graph::Description Shape{};
  std::string Diagram{};
  std::optional<graph::Reopen> Reopen{};
};

template <class S>
GraphInfo NewGraphInfo(const graph::Graph<S>& g, std::string description) {
  return GraphInfo{.Name = g.Name(),
                   .Version = g.Version(),
                   .Description = std::move(description),
                   .Shape = g.Describe(),
                   .Diagram = g.Mermaid(),
                   .Reopen = g.Reopen()};
}

}  // namespace ot::workflows

namespace ot::jsonrecord {

template <>
struct Record<workflows::GraphInfo> {
  using R = workflows::GraphInfo;
  static constexpr std::string_view kName = "workflows.GraphInfo";
  static constexpr auto kFields = std::tuple{Field("name", &R::Name), Field("version", &R::Version),
                                             Field("description", &R::Description), Field("shape", &R::Shape),
                                             Field("diagram", &R::Diagram)};
};

}  // namespace ot::jsonrecord
