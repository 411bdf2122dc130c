// Help for writing document specs and templates: a drafted configuration normalised, a starter
// Markdown template with example values, and the built-in example templates.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/status.h"
#include "features/docgen/config.h"
#include "features/docgen/docgen.h"

namespace ot::docgen {

struct ExampleTemplate {
  std::string name;
  std::string label;
  std::string format;  // "html", "md" or "typ"
  std::string content;
};

// Parses a drafted configuration and keeps, per document, its first fields section, its first
// lookup section and its first two narrative sections, in that order.
ot::Result<Config> ParseScaffold(std::string_view drafted);

// A starter Markdown template for the spec; with an instance, example values as comments.
std::string ScaffoldTemplate(const DocSpec& spec, const std::optional<Instance>& instance,
                             const std::map<std::string, Instance>& lookups);

struct ExampleDataResult {
  std::optional<Instance> instance;
  std::map<std::string, Instance> lookups;  // by heading; empty, never absent
};
ExampleDataResult ExampleData(const DocSpec& spec, const DataSource& source);

// The twelve carried examples: certificate, id-card, invoice, statement, each in html, md, typ.
std::vector<ExampleTemplate> BuiltinExamples();

}  // namespace ot::docgen
