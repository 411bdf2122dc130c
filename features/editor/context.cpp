// The editor context of a spot in a buffer.
#include <algorithm>
#include <limits>

#include "base/canonjson/json.h"
#include "base/printfmt/printfmt.h"
#include "base/text/trim.h"
#include "core/engine/compile/compile.h"
#include "core/lsp/assist/slot.h"
#include "features/editor/editor.h"

namespace ot::editor {
namespace {

// The cursor as the editor support takes it, or nothing when the position lies outside what it
// can address (never narrowed: line 2^32+1 must not become line 1).
std::optional<load::SourceBuffer::Cursor> CursorOf(const Selection& s) {
  constexpr int64_t kMax = std::numeric_limits<int>::max();
  if (s.Line < 1 || s.Line > kMax || s.Col < 1 || s.Col > kMax || s.FromByte < 0) return std::nullopt;
  return load::SourceBuffer::Cursor{.Pos = {.Line = static_cast<int>(s.Line), .Col = static_cast<int>(s.Col)},
                                    .Byte = static_cast<size_t>(s.FromByte)};
}

// Context wins over Description, and the domain follows as its own paragraph: "A shop." with
// "Retail" gives "A shop.\n\nDomain: Retail", while a domain alone gives "Domain: Retail" with no
// blank lines before it. An empty result tells BuildContext to add no scenario item.
std::string ScenarioBody(const assist::ScenarioContext& scenario) {
  std::string body = scenario.Context.empty() ? scenario.Description : scenario.Context;
  if (!scenario.Domain.empty()) {
    if (!body.empty()) body += "\n\n";
    body += "Domain: " + scenario.Domain;
  }
  return std::string(text::TrimSpace(body));
}

std::vector<assist::CompletionItem> CandidatesAt(const load::SourceBuffer& buffer,
                                                 const load::SourceBuffer::Cursor& cursor) {
  Result<compile::ModelResult> model = compile::Model(buffer, compile::ModelFormAuthored);
  // A buffer that yields no model still gets its slot resolved, with a null config here and a null
  // view below. The model stays a local until the return because both calls are handed pointers
  // into it.
  const assist::Slot slot = assist::ResolveSlotAt(buffer, cursor, model ? model->Config.get() : nullptr);
  if (slot.Kind.empty()) return {};
  return assist::CandidatesForSlot(slot, model ? &model->View : nullptr);
}

// Writes one key and string value, both as JSON strings, and no comma. Callers that need one pass
// "out += ','" as the argument, which appends the comma before the key is written.
void PutText(std::string& out, std::string_view key, std::string_view value) {
  canonjson::AppendString(out, key);
  out += ':';
  canonjson::AppendString(out, value);
}

}  // namespace

// Either limit is enough, and the first counts bytes, not characters: 94 characters of three bytes
// each make 282 and are large. Exactly 280 bytes with five line feeds is not.
bool IsLarge(std::string_view text) { return text.size() > 280 || std::count(text.begin(), text.end(), '\n') > 5; }

std::string PositionLabel(const Selection& s) {
  if (s.EndLine <= 0 || (s.EndLine == s.Line && s.EndCol == s.Col)) return printfmt::Sprintf("Line %d:%d", s.Line, s.Col);
  return printfmt::Sprintf("Lines %d:%d\u2013%d:%d", s.Line, s.Col, s.EndLine, s.EndCol);
}

// Items are added in a fixed order: selection, position, element, detail, scenario. Each is left
// out when it has nothing to show.
Context BuildContext(std::string_view bytes, const Selection& selection, std::string_view question) {
  Context out;
  // Trimming only decides whether there is an item; the body keeps the selected text with its
  // outer whitespace.
  if (!text::TrimSpace(selection.Text).empty()) {
    out.Items.push_back({.Category = "selection", .Title = "Selected text", .Body = selection.Text,
                         .Collapsed = IsLarge(selection.Text)});
  }
  if (selection.Line > 0) out.Items.push_back({.Category = "position", .Title = "Position", .Body = PositionLabel(selection)});

  assist::EditContext edit;
  const load::SourceBuffer buffer = compile::NewSourceBuffer(std::string(bytes), "");
  const std::optional<load::SourceBuffer::Cursor> cursor = CursorOf(selection);
  // The scenario's description is read whatever the cursor; a cursor past the text finds no element.
  edit = assist::ResolveEditContext(
      buffer, cursor.value_or(load::SourceBuffer::Cursor{.Pos = {.Line = 0, .Col = 0}, .Byte = bytes.size() + 1}));
  if (edit.Target.Found) {
    out.Items.push_back({.Category = edit.Target.Kind, .Concept = edit.Target.Concept, .Title = edit.Target.Label,
                         .Path = edit.Target.Path});
  }
  if (edit.Detail.Found) {
    out.Items.push_back({.Category = "detail",
                         .Concept = edit.Detail.Kind == "expression" ? "expression" : edit.Target.Concept,
                         .Title = edit.Detail.Label,
                         .Entries = edit.Detail.Entries,
                         .Note = edit.Detail.Note});
  }
  if (const std::string body = ScenarioBody(edit.Scenario); !body.empty()) {
    out.Items.push_back({.Category = "scenario",
                         .Title = edit.Scenario.DisplayName.empty() ? "Scenario context" : edit.Scenario.DisplayName,
                         .Body = body,
                         .Collapsed = IsLarge(body)});
  }
  if (cursor) out.Candidates = CandidatesAt(buffer, *cursor);
  out.References = ConceptReferences({.Concept = edit.Target.Found ? edit.Target.Concept : "",
                                      .Question = std::string(question),
                                      .Selected = selection.Text,
                                      .Path = edit.Target.Path,
                                      .Entries = edit.Detail.Entries});
  return out;
}

// Category, title and body are written for each item even when empty; the other keys appear only
// when set. Key order is fixed, and the tests compare parts of the output literally.
std::string ContextJSON(const Context& context) {
  std::string out = "{\"items\":[";
  for (size_t i = 0; i < context.Items.size(); ++i) {
    const ContextItem& item = context.Items[i];
    out += i ? ",{" : "{";
    PutText(out, "category", item.Category);
    if (!item.Concept.empty()) PutText(out += ',', "concept", item.Concept);
    PutText(out += ',', "title", item.Title);
    PutText(out += ',', "body", item.Body);
    if (item.Collapsed) out += ",\"collapsed\":true";
    if (!item.Path.empty()) out += ",\"path\":" + assist::ToJSON(std::span<const assist::Breadcrumb>(item.Path));
    if (!item.Entries.empty()) out += ",\"entries\":" + assist::ToJSON(std::span<const assist::DetailEntry>(item.Entries));
    if (!item.Note.empty()) PutText(out += ',', "note", item.Note);
    out += '}';
  }
  out += ']';
  // An empty list drops its key altogether, so a reader must take a missing key as no entries.
  if (!context.Candidates.empty()) {
    out += ",\"candidates\":" + assist::ToJSON(std::span<const assist::CompletionItem>(context.Candidates));
  }
  if (!context.References.empty()) {
    out += ",\"references\":[";
    for (size_t i = 0; i < context.References.size(); ++i) {
      const ConceptNote& note = context.References[i];
      out += i ? ",{" : "{";
      PutText(out, "concept", note.Concept);
      PutText(out += ',', "title", note.Title);
      PutText(out += ',', "body", note.Body);
      if (!note.Shape.empty()) PutText(out += ',', "shape", note.Shape);
      PutText(out += ',', "docs", note.Docs);
      out += '}';
    }
    out += ']';
  }
  out += '}';
  return out;
}

}  // namespace ot::editor
