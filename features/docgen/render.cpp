// One document: title, fields, template data, and the body in HTML, Typst or Markdown.
#include <string>

#include "base/printfmt/printfmt.h"
#include "features/docgen/internal.h"

namespace ot::docgen {
namespace {

enum class Kind { kHTML, kTypst, kMarkdown };

// The ending of the template reference, compared exactly.
Kind KindOf(const DocSpec& spec) {
  // A reference ending in ".HTML" is therefore Markdown, as is an empty one.
  if (spec.template_ref.ends_with(".html")) return Kind::kHTML;
  if (spec.template_ref.ends_with(".typ")) return Kind::kTypst;
  return Kind::kMarkdown;
}

bool Blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n\v\f");
  return std::string(s.substr(b, e - b + 1));
}

std::string EntityID(const Instance& instance) {
  auto it = instance.find("ID");
  // An instance without an ID yields an empty text, not an error.
  return it == instance.end() ? "" : FormatValue(it->second);
}

// Gathers the values that the sections name. Looked-up ones are keyed with the entity in front,
// "User.Email" for example, so they cannot replace the entity's own "Email". A later section
// naming the same key wins.
Instance CollectDocumentFields(const DocSpec& spec, const Instance& instance, const DataSource& source) {
  Instance fields;
  for (const Section& section : spec.sections) {
    if (section.type == "fields") {
      for (const FieldRef& f : section.fields) {
        if (auto it = instance.find(f.key); it != instance.end()) fields[f.key] = it->second;
      }
    } else if (section.type == "lookup") {
      ot::Result<std::optional<Instance>> related = ResolveLookupMatch(section, instance, source);
      // A failed lookup only leaves its fields out here. For a section with a heading,
      // RenderDocument resolves it again when there is template text, and fails on the error.
      if (!related.ok() || !related->has_value()) continue;
      for (const FieldRef& f : section.fields) {
        if (auto it = (*related)->find(f.key); it != (*related)->end())
          fields[section.entity + "." + f.key] = it->second;
      }
    }
  }
  return fields;
}

// The Typst form of a map: pictures staged under "assets/<key>-<prefix><field>", absent values empty.
tmpl::Value PrepareTypstMap(const tmpl::Value& value, const std::string& doc_key, const std::string& prefix,
                            std::map<std::string, ImageURL>& assets) {
  if (value.kind() != tmpl::Value::Kind::kMap) return value;
  tmpl::Value::Map out;
  for (const auto& [key, item] : value.map()) {
    out.emplace(key, PrepareTypstValue(item, "assets/" + doc_key + "-" + prefix + SanitizeAsset(key), assets));
  }
  return tmpl::Value(std::move(out));
}

// Markers are inserted before parsing, so they pass through as template text. HTML gets the
// HTML-aware parser, and Typst its own executor, which escapes each value for its place.
ot::Result<std::string> ExecuteDocTemplate(const std::string& text, Kind kind, const tmpl::Value& data,
                                           bool provenance) {
  std::string source = text;
  if (provenance) source = kind == Kind::kHTML ? InstrumentHTMLTemplate(text) : InstrumentTypstTemplate(text);
  ot::Result<tmpl::Template> t =
      kind == Kind::kHTML ? tmpl::Template::ParseHTML("doc", source) : tmpl::Template::Parse("doc", source);
  if (!t.ok()) return Fail(printfmt::Errorf("parsing template: %w", t.error()));
  std::string out;
  Status status;
  if (kind == Kind::kTypst) {
    status = ExecuteTypst(*t, data, out);
  } else {
    tmpl::ExecOptions options;
    options.max_output = kMaxDocumentBytes;
    status = t->Execute(data, out, options);
  }
  if (!status.ok()) return Fail(printfmt::Errorf("executing template: %w", status.error()));
  return out;
}

}  // namespace

// The instance itself is the root here, so titles, prompts and match texts write {{.Name}}, while
// document templates write {{.Fields.Name}}. The text is parsed as plain, without HTML escaping.
ot::Result<std::string> RenderTemplate(std::string_view text, const Instance& instance) {
  ot::Result<tmpl::Template> t = tmpl::Template::Parse("doc", text);
  if (!t.ok()) return Fail(printfmt::Errorf("parsing template %q: %w", text, t.error()));
  std::string out;
  tmpl::ExecOptions options;
  options.max_output = kMaxDocumentBytes;
  if (Status s = t->Execute(tmpl::Value(std::make_shared<const Instance>(instance)), out, options); !s.ok()) {
    return Fail(printfmt::Errorf("rendering template %q: %w", text, s.error()));
  }
  return out;
}

// Looks at no more than kLookupScan candidates and returns the first whose formatted field equals
// the rendered text. The result is empty only when there are no candidates at all.
ot::Result<std::optional<Instance>> ResolveLookupMatch(const Section& section, const Instance& instance,
                                                       const DataSource& source) {
  ot::Result<std::vector<Instance>> candidates = source.Instances(section.entity, kLookupScan);
  if (!candidates.ok()) return Fail(printfmt::Errorf("scanning %q for lookup: %w", section.entity, candidates.error()));
  if (section.match && !section.match->field.empty()) {
    OT_ASSIGN_OR_RETURN(std::string want, RenderTemplate(section.match->equals, instance));
    for (const Instance& candidate : *candidates) {
      auto it = candidate.find(section.match->field);
      // Both sides are compared as text, so the number 7 equals "7". A missing field takes part as
      // an absent value.
      const std::string have = FormatValue(it == candidate.end() ? tmpl::Value() : it->second);
      if (have == want) return std::optional<Instance>(candidate);
    }
  }
  if (candidates->empty()) return std::optional<Instance>();
  // Also reached when a match is set but no candidate fits: looking for "7" among the IDs 1 and 2
  // returns the instance with ID 1.
  return std::optional<Instance>(candidates->front());
}

// A title that fails to render or comes out blank is not an error: it falls back to the name and
// ID, "invoice 42" for example. Trimming drops the space left by a missing ID.
std::string DocumentTitle(const DocSpec& spec, const Instance& instance) {
  if (!spec.title.empty()) {
    ot::Result<std::string> title = RenderTemplate(spec.title, instance);
    if (title.ok() && !Blank(*title)) return *title;
  }
  return Trim(spec.name + " " + EntityID(instance));
}

// Fills the descriptive parts first, then one body. A failing title or collected field is
// tolerated, whereas lookups, narratives and the template itself fail the render.
ot::Result<Document> RenderDocument(const Context& ctx, const RenderInput& input, Completer& completer) {
  const DocSpec& spec = input.spec;
  Document doc;
  doc.name = spec.name;
  doc.entity = spec.entity;
  doc.title = DocumentTitle(spec, input.instance);
  doc.fields = CollectDocumentFields(spec, input.instance, input.source);
  doc.entity_id = EntityID(input.instance);
  // Without template text the built-in layout is used, and the body is HTML whatever the template
  // reference ends in.
  if (input.template_text.empty()) {
    OT_ASSIGN_OR_RETURN(doc.html, RenderDefaultHTML(ctx, spec, input.instance, input.source, completer, doc.title));
    return doc;
  }
  // Template data: .Title, .Entity, .EntityID, .Fields, .Lookups, .Narratives.
  tmpl::Value::Map lookups;
  tmpl::Value::Map narratives;
  for (const Section& section : spec.sections) {
    // The heading is the key under .Lookups and .Narratives, so a section without one could not be
    // addressed. Its narrative is never requested and uses up no written text. Of two sections of
    // one type with the same heading, the later wins, though both narratives are requested.
    if (section.heading.empty()) continue;
    if (section.type == "lookup") {
      OT_ASSIGN_OR_RETURN(std::optional<Instance> related, ResolveLookupMatch(section, input.instance, input.source));
      // When nothing is found the heading stays absent from .Lookups.
      if (related) lookups[section.heading] = tmpl::Value(std::move(*related));
    } else if (section.type == "narrative") {
      ot::Result<std::string> text = NarrativeText(ctx, section, input.instance, completer);
      if (!text.ok()) return Fail(printfmt::Errorf("generating %q narrative: %w", section.heading, text.error()));
      narratives[section.heading] = tmpl::Value(std::move(*text));
    }
  }
  const Kind kind = KindOf(spec);
  tmpl::Value fields(std::make_shared<const Instance>(input.instance));
  tmpl::Value lookup_value(std::move(lookups));
  // Pictures must be replaced by staged paths before the data is assembled, since the template
  // prints those paths. The assets land in the document for whoever compiles the Typst text.
  if (kind == Kind::kTypst) {
    const std::string key = TypstDocKey(spec, input.instance);
    fields = PrepareTypstMap(fields, key, "", doc.TypstAssets);
    tmpl::Value::Map staged;
    for (const auto& [heading, related] : lookup_value.map()) {
      // The heading in the prefix keeps the pictures of a lookup apart from the entity's own: a
      // field photo gives "assets/KEY-photo" for the entity and "assets/KEY-Author-photo" under
      // the heading Author.
      staged[heading] = PrepareTypstMap(related, key, SanitizeAsset(heading) + "-", doc.TypstAssets);
    }
    lookup_value = tmpl::Value(std::move(staged));
  }
  tmpl::Value data(tmpl::Value::Map{
      {"Title", doc.title},
      {"Entity", spec.entity},
      {"EntityID", doc.entity_id},
      {"Fields", fields},
      {"Lookups", lookup_value},
      {"Narratives", tmpl::Value(std::move(narratives))},
  });
  ot::Result<std::string> body = ExecuteDocTemplate(input.template_text, kind, data, input.provenance);
  if (!body.ok()) return Fail(printfmt::Errorf("document %q template: %w", spec.name, body.error()));
  // Exactly one body field is filled, which is how later code can tell the format.
  switch (kind) {
    case Kind::kHTML:
      doc.html = std::move(*body);
      break;
    case Kind::kTypst:
      doc.typst = std::move(*body);
      break;
    case Kind::kMarkdown:
      doc.markdown = std::move(*body);
      break;
  }
  return doc;
}

}  // namespace ot::docgen
