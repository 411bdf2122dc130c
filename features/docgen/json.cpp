// The JSON shapes of documents, drafts and pictures. Invalid UTF-8 in entity data is replaced,
// never thrown.
#include <nlohmann/json.hpp>

#include "features/docgen/internal.h"

namespace ot::docgen {
namespace {

using Json = nlohmann::ordered_json;

Json SpecJSON(const std::shared_ptr<const model::AssetSpec>& spec) {
  // The "Spec" key is written even for a picture without an album, with null as its value.
  if (!spec) return nullptr;
  return Json{{"Name", spec->Name},   {"Prefix", spec->Prefix},  {"Format", spec->Format},
              {"Width", spec->Width}, {"Height", spec->Height},  {"Duration", spec->Duration},
              {"Count", spec->Count}, {"BaseURL", spec->BaseURL}};
}

Json ImageJSON(const ImageURL& image) {
  return Json{{"URL", image.URL}, {"Spec", SpecJSON(image.Spec)}, {"Index", image.Index}};
}

// Converts recursively, so pictures nested in lists and maps get their object form too.
Json ValueJSON(const tmpl::Value& v) {
  switch (v.kind()) {
    case tmpl::Value::Kind::kAbsent:
      return nullptr;
    case tmpl::Value::Kind::kBool:
      return v.bool_value();
    case tmpl::Value::Kind::kInt:
      return v.int_value();
    case tmpl::Value::Kind::kFloat:
      return v.float_value();
    case tmpl::Value::Kind::kString:
      return v.string_value();
    case tmpl::Value::Kind::kList: {
      // Created explicitly as an array, so that an empty list comes out as [] and not as null; the
      // map case does the same with {}.
      Json out = Json::array();
      for (const tmpl::Value& item : v.list()) out.push_back(ValueJSON(item));
      return out;
    }
    case tmpl::Value::Kind::kMap: {
      Json out = Json::object();
      for (const auto& [key, item] : v.map()) out[key] = ValueJSON(item);
      return out;
    }
    case tmpl::Value::Kind::kObject:
      // A picture becomes an object with its URL, album and index; other objects are reduced to
      // their printed text.
      if (const ImageURL* image = AsImage(v)) return ImageJSON(*image);
      return v.object().String();
  }
  return nullptr;
}

// Type, heading, name, title and entity are written even when empty; the remaining scalar keys
// appear only when set. Keys keep their insertion order, so moving a line here changes the output.
Json SpecJSON(const DocSpec& spec) {
  Json sections = Json::array();
  for (const Section& s : spec.sections) {
    Json j{{"type", s.type}, {"heading", s.heading}};
    if (!s.fields.empty()) {
      Json fields = Json::array();
      for (const FieldRef& f : s.fields) fields.push_back(Json{{"key", f.key}, {"label", f.label}});
      j["fields"] = fields;
    }
    if (!s.entity.empty()) j["entity"] = s.entity;
    if (s.match) j["match"] = Json{{"field", s.match->field}, {"equals", s.match->equals}};
    if (!s.prompt.empty()) j["prompt"] = s.prompt;
    // Zero means that no budget was set, and NarrativeText then applies the default, so the key is
    // left out.
    if (s.max_tokens != 0) j["max_tokens"] = s.max_tokens;
    sections.push_back(j);
  }
  Json j{{"name", spec.name}, {"title", spec.title}, {"entity", spec.entity}};
  if (!spec.template_ref.empty()) j["template"] = spec.template_ref;
  // Added after the optional template key to keep the sections last; a document without sections
  // gets an empty array.
  j["sections"] = sections;
  return j;
}

// An indent of -1 gives one compact line. The library's default error handler would throw on
// invalid UTF-8, which entity data may contain. Not-a-number and infinite floats are written as
// null.
std::string Dump(const Json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

}  // namespace

// The body for Markdown is written even when empty, while html and typst appear only when filled,
// so a reader tells the format by which key is present. The staged pictures in TypstAssets are not
// part of the output.
std::string DocumentJSON(const Document& d) {
  Json j{
      {"name", d.name}, {"title", d.title}, {"entity", d.entity}, {"entity_id", d.entity_id}, {"markdown", d.markdown}};
  if (!d.html.empty()) j["html"] = d.html;
  if (!d.typst.empty()) j["typst"] = d.typst;
  if (!d.fields.empty()) {
    Json fields = Json::object();
    for (const auto& [key, value] : d.fields) fields[key] = ValueJSON(value);  // std::map: sorted keys
    j["fields"] = fields;
  }
  if (!d.model.empty()) j["model"] = d.model;
  return Dump(j);
}

// Here max_tokens is the budget recorded during the render, with the default already applied,
// unlike the raw value inside the spec.
std::string DraftJSON(const Draft& draft) {
  Json j{{"spec", SpecJSON(draft.spec)}, {"entity_id", draft.entity_id}};
  if (!draft.narratives.empty()) {
    Json list = Json::array();
    for (const NarrativeSection& n : draft.narratives) {
      Json s{{"prompt", n.prompt}, {"max_tokens", n.max_tokens}};
      // Recorded drafts have empty texts, so this key shows up only once prose has been filled in.
      if (!n.text.empty()) s["text"] = n.text;
      list.push_back(s);
    }
    j["narratives"] = list;
  }
  return Dump(j);
}

std::string ImageURLJSON(const ImageURL& image) { return Dump(ImageJSON(image)); }

}  // namespace ot::docgen
