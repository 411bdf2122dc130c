// Fuzz target for editor assistance: the input is a caret and a scenario buffer of any bytes.
// Bytes 0 and 1 give the caret's line and column (1-based; 0 stays 0), byte 2 picks how its
// byte offset is made (0-1: from the position, as the editor does; 2: bytes 3 and 4 as a raw
// offset, which may disagree, fall inside a character or lie past the end; 3: one past the end),
// and the rest is the buffer. The target builds the partial config and view as the editor
// feature service does, resolves the slot, its candidates and definitions and the edit context,
// and writes every result as JSON. A crash, leak, sanitizer report, a range outside the buffer
// or off a character boundary, a slot or element past the end, or JSON that does not parse is a
// bug.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/text/utf8.h"
#include "core/engine/compile/load/resolve_source.h"
#include "core/engine/compile/projection/projection.h"
#include "core/lsp/assist/candidates.h"
#include "core/lsp/assist/edit_context.h"
#include "core/lsp/assist/slot.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Whether `at` may start or end a range of `text`: inside it, and not within a character when the
// text is valid UTF-8.
bool OnBoundary(const std::string& text, bool valid, int64_t at) {
  if (at < 0 || at > static_cast<int64_t>(text.size())) return false;
  if (!valid || at == static_cast<int64_t>(text.size())) return true;
  return (static_cast<unsigned char>(text[static_cast<size_t>(at)]) & 0xC0) != 0x80;
}

void CheckRange(const std::string& text, bool valid, const std::optional<int64_t>& from,
                const std::optional<int64_t>& to) {
  Check(from.has_value() == to.has_value());
  if (!from) return;
  Check(*from <= *to);
  Check(OnBoundary(text, valid, *from) && OnBoundary(text, valid, *to));
}

void CheckJSON(const std::string& json) { Check(nlohmann::json::accept(json)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const ot::provenance::Position pos{data[0], data[1]};
  const uint8_t mode = data[2] % 4;
  const size_t raw = static_cast<size_t>(data[3]) | (static_cast<size_t>(data[4]) << 8);
  const ot::load::SourceBuffer buffer =
      ot::load::NewSourceBuffer(std::string(reinterpret_cast<const char*>(data) + 5, size - 5), ".");
  const std::string& text = buffer.Bytes();
  ot::load::SourceBuffer::Cursor cursor = buffer.CursorAt(pos);
  if (mode == 2) cursor.Byte = raw;
  if (mode == 3) cursor.Byte = text.size() + 1;
  const bool valid = ot::text::ToValidUTF8(text) == text;

  // The partial config and view, as the editor feature service builds them per keystroke.
  std::optional<ot::load::BuildResult> built;
  std::optional<ot::projection::ScenarioModel> view;
  try {
    ot::load::ResolvedSource resolved = ot::load::ResolveSource(buffer);
    if (resolved.Builder) {
      built = std::move(*resolved.Builder).Build();
      auto made =
          ot::projection::BuildScenarioModel(&built->Config, ot::projection::ModelFormAuthored, &built->SourceMap);
      Check(made.has_value());
      view = std::move(*made);
    }
  } catch (const std::exception&) {
    built.reset();
    view.reset();
  }
  const ot::model::Config* config = built ? &built->Config : nullptr;

  const ot::assist::Slot slot = ot::assist::ResolveSlotAt(buffer, cursor, config);
  if (cursor.Byte > text.size()) Check(slot.Kind.empty());
  CheckRange(text, valid, slot.ReplaceFromByte, slot.ReplaceToByte);
  for (const ot::projection::ScenarioModel* v :
       {view ? &*view : nullptr, static_cast<ot::projection::ScenarioModel*>(nullptr)}) {
    const std::vector<ot::assist::CompletionItem> items = ot::assist::CandidatesForSlot(slot, v);
    for (const ot::assist::CompletionItem& item : items) {
      CheckRange(text, valid, item.ReplaceFromByte, item.ReplaceToByte);
    }
    CheckJSON(ot::assist::ToJSON(items));
    const std::vector<ot::assist::DefinitionTarget> targets = ot::assist::DefinitionForSlot(slot, v);
    for (const ot::assist::DefinitionTarget& t : targets) Check(t.Line >= 1);
    CheckJSON(ot::assist::ToJSON(targets));
    (void)ot::assist::ExpressionHelp(slot, v);
    (void)ot::assist::ParameterHelp(slot, v);
  }

  const ot::assist::EditContext context = ot::assist::ResolveEditContext(buffer, cursor);
  if (cursor.Byte > text.size()) Check(!context.Target.Found && !context.Detail.Found);
  CheckJSON(ot::assist::ToJSON(context.Target.Path));
  CheckJSON(ot::assist::ToJSON(context.Detail.Entries));
  return 0;
}
