// The JSON forms the editor feature service sends on: one field descriptor per record.
#include "core/engine/render/json_record.h"
#include "core/lsp/assist/candidates.h"
#include "core/lsp/assist/edit_context.h"

namespace ot::render {

// Turns four kinds of editor result into JSON arrays. Each Describe specialisation pairs the
// members of one record type with the keys they are written under, and the ToJSON overloads hand
// their span to ListJSON, which writes the items in order through render::WriteValue. The keys are
// string literals separate from the member names, so renaming a member leaves the output as it
// was, while changing a literal changes what readers receive.
template <>
struct Describe<assist::CompletionItem> {
  using T = assist::CompletionItem;
  static constexpr auto kFields = std::array{
      Field<&T::Label>("label"),
      Field<&T::Kind>("kind"),
      Field<&T::Detail>("detail", Omit::kEmpty),
      Field<&T::ReplaceFromByte>("replaceFromByte", Omit::kEmpty),
      Field<&T::ReplaceToByte>("replaceToByte", Omit::kEmpty),
  };
};

template <>
struct Describe<assist::DefinitionTarget> {
  using T = assist::DefinitionTarget;
  static constexpr auto kFields = std::array{Field<&T::Line>("line"), Field<&T::Col>("col")};
};

template <>
struct Describe<assist::Breadcrumb> {
  using T = assist::Breadcrumb;
  static constexpr auto kFields = std::array{
      Field<&T::Kind>("kind"),
      Field<&T::Concept>("concept"),
      Field<&T::Label>("label"),
      Field<&T::Index>("index"),
  };
};

template <>
struct Describe<assist::DetailEntry> {
  using T = assist::DetailEntry;
  static constexpr auto kFields = std::array{
      Field<&T::Key>("key"),     Field<&T::Value>("value", Omit::kEmpty),   Field<&T::Depth>("depth"),
      Field<&T::Index>("index"), Field<&T::Cursor>("cursor", Omit::kEmpty),
  };
};

}  // namespace ot::render

namespace ot::assist {
namespace {

// An empty span skips the loop but still opens and closes the array, so a reader gets an array
// with no elements rather than no text.
template <class T>
std::string ListJSON(std::span<const T> items) {
  render::Writer w;
  w.BeginArray();
  for (const T& item : items) render::WriteValue(w, item);
  w.EndArray();
  return w.Take();
}

}  // namespace

std::string ToJSON(std::span<const CompletionItem> items) { return ListJSON(items); }
std::string ToJSON(std::span<const DefinitionTarget> targets) { return ListJSON(targets); }
std::string ToJSON(std::span<const Breadcrumb> path) { return ListJSON(path); }
std::string ToJSON(std::span<const DetailEntry> entries) { return ListJSON(entries); }

}  // namespace ot::assist
