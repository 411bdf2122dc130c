// The pieces of a quickstart document: the rows of an entity's document, the text helpers
// that keep a model's words out of template actions, and the three page designs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "data/models/quickstart.h"

namespace ot::quickstart {

// One row of a document: the key of the value in the renderer's field map and its label.
struct DocField {
  std::string Key{};
  std::string Label{};
};

// "ID", then up to seven of the entity's fields and taxonomy references, then "Status".
std::vector<DocField> EntityDocFields(const models::QuickstartEntityPlan& entity);

// Underscores as spaces, single spaces between words, each word's first ASCII letter upper-cased.
std::string Humanize(std::string_view text);
// The text without any "{{" or "}}" (removed until none is left, so "{}}{" cannot become one),
// line feeds as spaces, trimmed: a model's words cannot open a template action.
std::string Plain(std::string_view text);
// "&", "<" and ">" as character references; nothing else changes.
std::string HTMLEscape(std::string_view text);

// "Analysis" for a report, "Citation" for a certificate, else "Summary".
std::string_view NarrativeHeading(std::string_view archetype);
// The HTML template of the archetype ("report", "certificate", anything else a record card),
// coloured with `accent`, showing `rows`.
std::string RenderArchetype(std::string_view archetype, std::string_view accent, const std::vector<DocField>& rows);

}  // namespace ot::quickstart
