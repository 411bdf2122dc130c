// The inputs of the scenario operations, read from the request line.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "base/jsonrecord/record.h"
#include "features/editor/editor.h"

namespace ot::application {

// What every operation on a scenario may read; "sql" and "limit" belong to the experiment group.
struct ScenarioInput {
  std::string Source{};  // a scenario's text as the editor holds it
  std::string Form{};
  std::string Name{};
  std::string Path{};
  std::string Markdown{};
  std::string YAML{};
  editor::Selection Selection{};
  std::string Question{};
  std::string SQL{};
  int64_t Limit = 0;
};

// "scenario.import": a file's name and its bytes.
struct ImportInput {
  std::string Name{};
  std::string Data{};
};

}  // namespace ot::application

template <>
struct ot::jsonrecord::Record<ot::application::ScenarioInput> {
  using S = ot::application::ScenarioInput;
  static constexpr std::string_view kName = "application.scenarioInput";
  static constexpr auto kFields =
      std::tuple{Field("source", &S::Source),       Field("form", &S::Form),         Field("name", &S::Name),
                 Field("path", &S::Path),           Field("markdown", &S::Markdown), Field("yaml", &S::YAML),
                 Field("selection", &S::Selection), Field("question", &S::Question), Field("sql", &S::SQL),
                 Field("limit", &S::Limit)};
};

template <>
struct ot::jsonrecord::Record<ot::application::ImportInput> {
  using S = ot::application::ImportInput;
  static constexpr std::string_view kName = "application.importInput";
  static constexpr auto kFields = std::tuple{Field("name", &S::Name), Field("data", &S::Data, kBase64)};
};
