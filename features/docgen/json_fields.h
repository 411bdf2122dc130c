// The JSON field lists of the document configuration and its parts and of a drafted document,
// keyed as documents.yaml and the documents index key them, for every face that reads or writes
// them as records (the workflow tools, the REST routes).
#pragma once

#include <string_view>
#include <tuple>

#include "base/jsonrecord/record.h"
#include "features/docgen/config.h"
#include "features/docgen/docgen.h"

namespace ot::jsonrecord {

// Each Record pairs JSON keys with member pointers. A specialization must be declared before
// anything instantiates it, so the parts stand before the records that contain them: FieldRef and
// Match before Section, Section before DocSpec.
template <>
struct Record<docgen::FieldRef> {
  static constexpr std::string_view kName = "docgen.FieldRef";
  static constexpr auto kFields =
      std::tuple{Field("key", &docgen::FieldRef::key), Field("label", &docgen::FieldRef::label, kOmitEmpty)};
};
// Neither key carries kOmitEmpty. The field decides whether ResolveLookupMatch compares at all,
// and equals is a template rendered against the instance, not a literal.
template <>
struct Record<docgen::Match> {
  static constexpr std::string_view kName = "docgen.Match";
  static constexpr auto kFields =
      std::tuple{Field("field", &docgen::Match::field), Field("equals", &docgen::Match::equals)};
};
// One flat record serves all section types, and the type decides which keys matter: "fields"
// sections use fields, "lookup" sections use entity, match and fields, "narrative" sections use
// prompt and max_tokens. A new key must also be added to SpecJSON in json.cpp, which lists them by
// hand.
template <>
struct Record<docgen::Section> {
  using S = docgen::Section;
  static constexpr std::string_view kName = "docgen.Section";
  static constexpr auto kFields = std::tuple{
      Field("type", &S::type),          Field("heading", &S::heading, kOmitEmpty),
      Field("fields", &S::fields, kOmitEmpty), Field("entity", &S::entity, kOmitEmpty),
      Field("match", &S::match, kOmitEmpty),   Field("prompt", &S::prompt, kOmitEmpty),
      Field("max_tokens", &S::max_tokens, kOmitEmpty)};
};
// The key "template" maps to template_ref, because template is a reserved word in C++. The ending
// of its value selects the output format in render.cpp.
template <>
struct Record<docgen::DocSpec> {
  using S = docgen::DocSpec;
  static constexpr std::string_view kName = "docgen.DocSpec";
  static constexpr auto kFields =
      std::tuple{Field("name", &S::name), Field("title", &S::title, kOmitEmpty), Field("entity", &S::entity),
                 Field("template", &S::template_ref, kOmitEmpty), Field("sections", &S::sections, kOmitEmpty)};
};
// The order of the documents counts: CollectWork walks them in sequence and stops at its cap.
template <>
struct Record<docgen::Config> {
  static constexpr std::string_view kName = "docgen.Config";
  static constexpr auto kFields =
      std::tuple{Field("version", &docgen::Config::version), Field("documents", &docgen::Config::documents)};
};
// These are the keys that DraftJSON writes for a narrative, so both places must change together.
template <>
struct Record<docgen::NarrativeSection> {
  using N = docgen::NarrativeSection;
  static constexpr std::string_view kName = "docgen.NarrativeSection";
  static constexpr auto kFields = std::tuple{Field("prompt", &N::prompt), Field("max_tokens", &N::max_tokens),
                                             Field("text", &N::text, kOmitEmpty)};
};
// Nests the DocSpec and NarrativeSection records declared above.
template <>
struct Record<docgen::Draft> {
  using D = docgen::Draft;
  static constexpr std::string_view kName = "docgen.Draft";
  static constexpr auto kFields = std::tuple{Field("spec", &D::spec), Field("entity_id", &D::entity_id),
                                             Field("narratives", &D::narratives, kOmitEmpty)};
};

}  // namespace ot::jsonrecord
