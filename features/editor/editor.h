// What the assistant is told about a spot in a scenario being edited: the selection, the
// position, the element under the cursor with its path and details, the scenario's own
// description, the completion candidates there, and up to three notes on the language.
//
//   editor::Selection sel{.Text = "walls", .Line = 12, .Col = 5, .FromByte = 311};
//   editor::Context c = editor::BuildContext(buffer, sel, "how do walls block movement?");
//   std::string json = editor::ContextJSON(c);
//
// Works on an unsaved buffer and never fails: a buffer that does not parse still gives the
// selection, the position and the notes. Positions come from outside: negative ones, or ones
// beyond the range of the editor support's positions, find no element. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/jsonrecord/record.h"
#include "core/lsp/assist/candidates.h"
#include "core/lsp/assist/edit_context.h"

namespace ot::editor {

// The editor's cursor or selected range: 1-based lines and columns, byte offsets.
struct Selection {
  int64_t From = 0;
  int64_t To = 0;
  std::string Text{};
  int64_t Line = 0;
  int64_t Col = 0;
  int64_t FromByte = 0;
  int64_t ToByte = 0;
  int64_t EndLine = 0;
  int64_t EndCol = 0;
};

struct ContextItem {
  std::string Category{};
  std::string Concept{};
  std::string Title{};
  std::string Body{};
  bool Collapsed = false;
  std::vector<assist::Breadcrumb> Path{};
  std::vector<assist::DetailEntry> Entries{};
  std::string Note{};
};

struct ConceptNote {
  std::string Concept{};
  std::string Title{};
  std::string Body{};
  std::string Shape{};
  std::string Docs{};
};

struct Context {
  std::vector<ContextItem> Items{};
  std::vector<assist::CompletionItem> Candidates{};
  std::vector<ConceptNote> References{};
};

Context BuildContext(std::string_view buffer, const Selection& selection, std::string_view question);

// The context as JSON: "items" always, "candidates" and "references" when not empty.
std::string ContextJSON(const Context& context);

// More than 280 bytes or more than five line feeds: shown collapsed.
bool IsLarge(std::string_view text);
// "Line 3:7", or "Lines 3:7–5:2" for a range.
std::string PositionLabel(const Selection& selection);

// The concept a question, a selection and the element at the cursor call for, at most three,
// the cursor's own first.
struct ConceptQuery {
  std::string Concept{};
  std::string Question{};
  std::string Selected{};
  std::vector<assist::Breadcrumb> Path{};
  std::vector<assist::DetailEntry> Entries{};
};
std::vector<ConceptNote> ConceptReferences(const ConceptQuery& query);

// A word without its plural "s" ("entities" -> "entity", "walls" -> "wall", "class" stays).
std::string Singular(std::string_view word);

}  // namespace ot::editor

template <>
struct ot::jsonrecord::Record<ot::editor::Selection> {
  using S = ot::editor::Selection;
  static constexpr std::string_view kName = "editor.Selection";
  static constexpr auto kFields =
      std::tuple{Field("from", &S::From),     Field("to", &S::To),           Field("text", &S::Text),
                 Field("line", &S::Line),     Field("col", &S::Col),         Field("fromByte", &S::FromByte),
                 Field("toByte", &S::ToByte, kOmitEmpty), Field("endLine", &S::EndLine, kOmitEmpty),
                 Field("endCol", &S::EndCol, kOmitEmpty)};
};
