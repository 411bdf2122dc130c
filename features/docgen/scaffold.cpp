/*
 * Turns a drafted spec into a reduced Config, and a DocSpec into a starter Markdown template with
 * example values beside the fields. ScaffoldTemplate takes the instance and lookups that
 * ExampleData gathers from a DataSource, with lookups joined to their sections by heading.
 * Authored text goes through Literal, values through ExampleComment and keys through
 * printfmt::Quote, to keep them from being read as template syntax. BuiltinExamples stands apart
 * and reads built-in files.
 */
#include "features/docgen/scaffold.h"

#include "base/printfmt/printfmt.h"
#include "features/docgen/builtin_fs.h"
#include "features/docgen/internal.h"

namespace ot::docgen {
namespace {

std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n\v\f");
  // Blank input must return here: with b at npos, the substr below would throw.
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n\v\f");
  return std::string(s.substr(b, e - b + 1));
}

// Authored text written into a template as text: "{{" would open an action.
std::string Literal(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 2) == "{{") {
      // The braces are printed by an action holding them as a string: "a{{b" becomes a{{"{{"}}b.
      out += "{{\"{{\"}}";
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// An example value inside "<!-- e.g. ... -->": no "-->" may end the comment early, and no "{{"
// may open an action.
std::string ExampleComment(const std::string& value) {
  std::string quoted = printfmt::Quote(value);
  std::string out;
  for (size_t i = 0; i < quoted.size(); ++i) {
    if (quoted.compare(i, 2, "--") == 0) {
      out += "-\\u002d";
      ++i;
    } else if (quoted.compare(i, 2, "{{") == 0) {
      out += "{\\u007b";
      ++i;
    } else {
      out += quoted[i];
    }
  }
  return " <!-- e.g. " + out + " -->";
}

struct ExampleName {
  std::string_view name;
  std::string_view label;
};
constexpr ExampleName kExamples[] = {
    {"certificate", "Certificate"}, {"id-card", "ID Card"}, {"invoice", "Invoice"}, {"statement", "Statement"}};
// Each format doubles as the file extension in BuiltinExamples.
constexpr std::string_view kFormats[] = {"html", "md", "typ"};

}  // namespace

ot::Result<Config> ParseScaffold(std::string_view drafted) {
  const std::string text = Trim(drafted);
  ot::Result<Config> parsed = ParseConfig(text);
  if (!parsed.ok())
    return Fail(printfmt::Errorf("scaffold: generated invalid spec: %w\noutput was:\n%s", parsed.error(), text));
  for (DocSpec& spec : parsed->documents) {
    std::vector<Section> kept;
    const Section* fields = nullptr;
    const Section* lookup = nullptr;
    std::vector<const Section*> narratives;
    for (const Section& s : spec.sections) {
      if (s.type == "fields" && fields == nullptr) fields = &s;
      if (s.type == "lookup" && lookup == nullptr) lookup = &s;
      if (s.type == "narrative" && narratives.size() < 2) narratives.push_back(&s);
    }
    // The pointers refer into spec.sections, so the sections are copied out before that vector is
    // replaced below.
    if (fields) kept.push_back(*fields);
    if (lookup) kept.push_back(*lookup);
    for (const Section* n : narratives) kept.push_back(*n);
    spec.sections = std::move(kept);
  }
  // The reduced config goes through YAML and the parser again, so the caller gets what ParseConfig
  // makes of the shortened document, or its error.
  ot::Result<std::string> yaml = ConfigYAML(*parsed);
  if (!yaml.ok()) return Fail(printfmt::Errorf("scaffold: re-serialising spec: %w", yaml.error()));
  return ParseConfig(*yaml);
}

std::string ScaffoldTemplate(const DocSpec& spec, const std::optional<Instance>& instance,
                             const std::map<std::string, Instance>& lookups) {
  std::string out = "# {{.Title}}";
  // ExampleComment starts with a space to follow a field; here the comment has its own line, so
  // the space is cut.
  if (instance) out += "\n" + ExampleComment(DocumentTitle(spec, *instance)).substr(1);
  out += "\n";
  for (const Section& s : spec.sections) {
    out += "\n";
    // A fields section is written even without a heading. Lookup and narrative sections need one,
    // because the heading is also the key their data is indexed by.
    if (s.type == "fields") {
      if (!s.heading.empty()) out += "## " + Literal(s.heading) + "\n\n";
      for (const FieldRef& f : s.fields) {
        out +=
            "- **" + Literal(f.label.empty() ? f.key : f.label) + ":** {{index .Fields " + printfmt::Quote(f.key) + "}}";
        if (instance) {
          if (auto it = instance->find(f.key); it != instance->end()) out += ExampleComment(FormatValue(it->second));
        }
        out += "\n";
      }
    } else if (s.type == "lookup" && !s.heading.empty()) {
      out += "## " + Literal(s.heading) + "\n\n";
      // Inside the with block the dot is the looked-up instance, so the fields below index it
      // directly.
      out += "{{- with index .Lookups " + printfmt::Quote(s.heading) + "}}\n";
      auto related = lookups.find(s.heading);
      for (const FieldRef& f : s.fields) {
        out += "- **" + Literal(f.label.empty() ? f.key : f.label) + ":** {{index . " + printfmt::Quote(f.key) + "}}";
        if (related != lookups.end()) {
          if (auto it = related->second.find(f.key); it != related->second.end()) {
            out += ExampleComment(FormatValue(it->second));
          }
        }
        out += "\n";
      }
      out += "{{- end}}\n";
    } else if (s.type == "narrative" && !s.heading.empty()) {
      out += "## " + Literal(s.heading) + "\n\n";
      out += "{{index .Narratives " + printfmt::Quote(s.heading) + "}}\n";
    }
  }
  return out;
}

ExampleDataResult ExampleData(const DocSpec& spec, const DataSource& source) {
  ExampleDataResult result;
  ot::Result<std::vector<Instance>> instances = source.Instances(spec.entity, 1);
  // A failed query and an entity without instances both give an empty result, which makes
  // ScaffoldTemplate leave out the examples.
  if (!instances.ok() || instances->empty()) return result;
  result.instance = instances->front();
  for (const Section& s : spec.sections) {
    if (s.type != "lookup" || s.heading.empty()) continue;
    ot::Result<std::optional<Instance>> related = ResolveLookupMatch(s, *result.instance, source);
    // A lookup that fails or finds no match leaves no entry, so its section is drafted without
    // examples.
    if (related.ok() && related->has_value()) result.lookups[s.heading] = **related;
  }
  return result;
}

std::vector<ExampleTemplate> BuiltinExamples() {
  std::vector<ExampleTemplate> out;
  for (const ExampleName& example : kExamples) {
    for (std::string_view format : kFormats) {
      std::optional<std::string_view> file =
          BuiltinFile("examples/" + std::string(example.name) + "." + std::string(format));
      // A name and format pair without a file, such as "examples/id-card.typ", is skipped, so the
      // list can be shorter than the table.
      if (!file) continue;
      std::string content(*file);
      while (!content.empty() && content.back() == '\n') content.pop_back();
      out.push_back({std::string(example.name), std::string(example.label), std::string(format), std::move(content)});
    }
  }
  return out;
}

}  // namespace ot::docgen
