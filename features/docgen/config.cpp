/*
 * Turns document configuration between YAML text and plain structs, in both directions. Reading
 * decodes through the Record tables, then applies the rules YAML itself cannot express and stops
 * at the first one broken, with the document or file named in the error. Writing builds a node
 * tree by hand and leaves out optional parts that are empty, so that reading the text again
 * restores the same defaults. A new field therefore needs three edits: the struct, its Record
 * table and SpecNode.
 */
#include "features/docgen/config.h"

#include <tuple>

#include "base/printfmt/printfmt.h"
#include "base/yaml/decode.h"
#include "base/yaml/emit.h"

// These specialisations must stand before the first DecodeText call that uses them, since C++ does
// not allow a template to be specialised after it has been instantiated.
template <>
struct ot::yaml::Record<ot::docgen::FieldRef> {
  static constexpr std::string_view kName = "docgen.FieldRef";
  static constexpr auto kFields =
      std::tuple{Field("key", &docgen::FieldRef::key), Field("label", &docgen::FieldRef::label)};
};
template <>
struct ot::yaml::Record<ot::docgen::Match> {
  static constexpr std::string_view kName = "docgen.Match";
  static constexpr auto kFields =
      std::tuple{Field("field", &docgen::Match::field), Field("equals", &docgen::Match::equals)};
};
template <>
struct ot::yaml::Record<ot::docgen::Section> {
  static constexpr std::string_view kName = "docgen.Section";
  static constexpr auto kFields = std::tuple{Field("type", &docgen::Section::type),
                                             Field("heading", &docgen::Section::heading),
                                             Field("fields", &docgen::Section::fields),
                                             Field("entity", &docgen::Section::entity),
                                             Field("match", &docgen::Section::match),
                                             Field("prompt", &docgen::Section::prompt),
                                             Field("max_tokens", &docgen::Section::max_tokens)};
};
// The YAML key is "template", but the member is template_ref because template is a reserved word
// in C++.
template <>
struct ot::yaml::Record<ot::docgen::DocSpec> {
  static constexpr std::string_view kName = "docgen.DocSpec";
  static constexpr auto kFields =
      std::tuple{Field("name", &docgen::DocSpec::name), Field("title", &docgen::DocSpec::title),
                 Field("entity", &docgen::DocSpec::entity), Field("template", &docgen::DocSpec::template_ref),
                 Field("sections", &docgen::DocSpec::sections)};
};
template <>
struct ot::yaml::Record<ot::docgen::Config> {
  static constexpr std::string_view kName = "docgen.Config";
  static constexpr auto kFields =
      std::tuple{Field("version", &docgen::Config::version), Field("documents", &docgen::Config::documents)};
};

namespace ot::docgen {
namespace {

// Reports the first problem without saying which document it is in; both parsers add that prefix.
// The type is compared exactly, so "Fields" is an unknown type and not a "fields" section.
Status ValidateSection(const Section& s) {
  if (s.type.empty()) return Error::New("section: type is required");
  if (s.type == "fields") {
    if (s.fields.empty()) return Error::New("fields section: at least one field is required");
  } else if (s.type == "lookup") {
    if (s.entity.empty()) return Error::New("lookup section: entity is required");
  } else if (s.type == "narrative") {
    if (s.prompt.empty()) return Error::New("narrative section: prompt is required");
  } else {
    return printfmt::Errorf("section: unknown type %q", s.type);
  }
  return {};
}

// Writes the pair even when the value is empty. Callers that want an empty value left out must
// test for it first.
void Put(yaml::Document& doc, yaml::Node& map, std::string_view key, std::string_view value) {
  yaml::Append(doc, map, yaml::NewScalar(doc, key), yaml::NewScalar(doc, value));
}

}  // namespace

Result<Config> ParseConfig(std::string_view data) {
  Config config;
  yaml::Document doc;
  if (Status s = yaml::DecodeText(data, doc, config); !s.ok()) {
    return Fail(printfmt::Errorf("parsing documents.yaml: %w", s.error()));
  }
  if (config.documents.empty()) return Fail("documents.yaml: no documents defined");
  for (const DocSpec& spec : config.documents) {
    // The entity is checked before the sections, so a document lacking both is reported for its
    // entity.
    if (spec.entity.empty()) return Fail(printfmt::Errorf("documents.yaml: document %q: entity is required", spec.name));
    if (spec.sections.empty())
      return Fail(printfmt::Errorf("documents.yaml: document %q: no sections defined", spec.name));
    for (const Section& section : spec.sections) {
      if (Status s = ValidateSection(section); !s.ok()) {
        return Fail(printfmt::Errorf("documents.yaml: document %q: %w", spec.name, s.error()));
      }
    }
  }
  return config;
}

Result<DocSpec> ParseDocSpec(std::string_view data, std::string_view entity_name) {
  DocSpec spec;
  yaml::Document doc;
  if (Status s = yaml::DecodeText(data, doc, spec); !s.ok()) {
    return Fail(printfmt::Errorf("parsing %s.yaml: %w", entity_name, s.error()));
  }
  // The file name decides the entity. A missing entity is filled in from it, and a stated one must
  // be identical: "entity: Order" in Customer.yaml is refused, so a file cannot quietly describe
  // another kind.
  if (spec.entity.empty()) {
    spec.entity = std::string(entity_name);
  } else if (spec.entity != entity_name) {
    return Fail(printfmt::Errorf("%s.yaml: entity field %q conflicts with filename %q", entity_name, spec.entity,
                              std::string(entity_name) + ".yaml"));
  }
  if (spec.sections.empty()) return Fail(printfmt::Errorf("%s.yaml: no sections defined", entity_name));
  for (const Section& section : spec.sections) {
    if (Status s = ValidateSection(section); !s.ok()) return Fail(printfmt::Errorf("%s.yaml: %w", entity_name, s.error()));
  }
  return spec;
}

namespace {

// One spec as a YAML mapping of `doc`.
yaml::Node& SpecNode(yaml::Document& doc, const DocSpec& spec) {
  // Name, title and entity are written even when empty, as are a section's type and heading. The
  // remaining keys appear when they hold something.
  yaml::Node& d = yaml::NewMapping(doc);
  Put(doc, d, "name", spec.name);
  Put(doc, d, "title", spec.title);
  Put(doc, d, "entity", spec.entity);
  if (!spec.template_ref.empty()) Put(doc, d, "template", spec.template_ref);
  yaml::Node& sections = yaml::NewSequence(doc);
  for (const Section& s : spec.sections) {
    yaml::Node& m = yaml::NewMapping(doc);
    Put(doc, m, "type", s.type);
    Put(doc, m, "heading", s.heading);
    if (!s.fields.empty()) {
      yaml::Node& fields = yaml::NewSequence(doc);
      for (const FieldRef& f : s.fields) {
        yaml::Node& fm = yaml::NewMapping(doc);
        Put(doc, fm, "key", f.key);
        Put(doc, fm, "label", f.label);
        yaml::Append(doc, fields, fm);
      }
      yaml::Append(doc, m, yaml::NewScalar(doc, "fields"), fields);
    }
    if (!s.entity.empty()) Put(doc, m, "entity", s.entity);
    // Tests for presence and not for content: a match with two empty strings is still written,
    // because Match{} and no match are different values when read back.
    if (s.match) {
      yaml::Node& mm = yaml::NewMapping(doc);
      Put(doc, mm, "field", s.match->field);
      Put(doc, mm, "equals", s.match->equals);
      yaml::Append(doc, m, yaml::NewScalar(doc, "match"), mm);
    }
    if (!s.prompt.empty()) Put(doc, m, "prompt", s.prompt);
    // Zero is the default of the struct, so leaving it out loses nothing: the key's absence reads
    // back as 0. A negative value is written as it stands.
    if (s.max_tokens != 0) {
      // The tag marks the digits as an integer, whereas the scalars made by Put carry none.
      yaml::Append(doc, m, yaml::NewScalar(doc, "max_tokens"),
                   yaml::NewScalar(doc, std::to_string(s.max_tokens), "!!int"));
    }
    yaml::Append(doc, sections, m);
  }
  yaml::Append(doc, d, yaml::NewScalar(doc, "sections"), sections);
  return d;
}

}  // namespace

Result<std::string> ConfigYAML(const Config& config) {
  yaml::Document doc;
  // The nodes are built through doc, so it has to outlive them; the text is emitted before doc
  // leaves scope.
  yaml::Node& top = yaml::NewMapping(doc);
  yaml::Append(doc, top, yaml::NewScalar(doc, "version"),
               yaml::NewScalar(doc, std::to_string(config.version), "!!int"));
  yaml::Node& docs = yaml::NewSequence(doc);
  for (const DocSpec& spec : config.documents) yaml::Append(doc, docs, SpecNode(doc, spec));
  yaml::Append(doc, top, yaml::NewScalar(doc, "documents"), docs);
  return yaml::Emit(top);
}

Result<std::string> DocSpecYAML(const DocSpec& spec) {
  yaml::Document doc;
  return yaml::Emit(SpecNode(doc, spec));
}

}  // namespace ot::docgen
