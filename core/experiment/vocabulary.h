// The vocabulary of a scenario: every name that occurs in it (the scenario, taxonomies,
// catalogs, policy tables, machines with their references, fields, listed field values, states
// and events), once each in ascending byte order, as text lines or as JSON.
//
//   OT_ASSIGN_OR_RETURN(Vocabulary v, VocabularyOf(cfg, "json"));   // {"phrases":["Shop",...]}
//
// Pure functions of the config; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "core/engine/compile/projection/projection.h"
#include "core/engine/model/config.h"

namespace ot::experiment {

// "text" or "json".
using VocabularyFormat = std::string;

// "application/json" for "json", "text/plain; charset=utf-8" for anything else.
std::string_view ContentType(std::string_view format);
// "json" for "json", "txt" for anything else.
std::string_view Ext(std::string_view format);

struct Vocabulary {
  VocabularyFormat Format{};
  std::vector<std::string> Phrases{};
  std::string Data{};  // the phrases rendered in Format
};

// Exactly "json" or "text"; anything else fails with
// "invalid vocabulary format %q: want text or json".
Result<VocabularyFormat> ParseVocabularyFormat(std::string_view text);

// The empty format is "text". JSON: {"phrases":[...]} compact, with <, >, &, U+2028 and U+2029
// escaped, no final newline. Text: the phrases joined by line feeds, no final one.
Result<Vocabulary> VocabularyOf(const model::Config& cfg, std::string_view format);

// The non-empty names of the view, sorted by byte, without duplicates.
std::vector<std::string> collectVocabulary(const projection::ScenarioModel& view);

}  // namespace ot::experiment
