// Documents about an experiment's entities, rendered from a document configuration.
//
//   docgen::Options options{.RequestCount = 5, .Templates = {{"invoice", text}}};
//   OT_ASSIGN_OR_RETURN(docgen::Result result,
//                       docgen::Generate(ctx, config, source, options, docgen::PromptNarrative{}));
//   for (const docgen::Document& d : result.Documents) Save(d.name, d.html);
//
// Generate renders up to 20 documents at once, one thread each; the source must tolerate
// concurrent calls of HasMachine and Instances. Drafts renders one after the other and returns
// the narrative prompts a writer must answer. Templates are written by users and by models:
// parse and execution failures come back as errors, never as crashes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/context/context.h"
#include "base/errors/status.h"
#include "base/template/value.h"
#include "features/docgen/config.h"
#include "features/docgen/image.h"

namespace ot::docgen {

// One entity instance: field name to value; the entity id lies under "ID".
using Instance = tmpl::Value::Map;

// Where instances come from.
class DataSource {
 public:
  virtual ~DataSource() = default;
  virtual bool HasMachine(std::string_view entity) const = 0;
  // At most `limit` instances of the entity kind, in the source's order.
  virtual Result<std::vector<Instance>> Instances(std::string_view entity, int limit) const = 0;
};

struct Options {
  int RequestCount = 0;                            // instances per spec; outside 1..20 means 20
  std::map<std::string, std::string> Templates{};  // document name to template text
  bool Provenance = false;                         // instrument templates with source links
};

// Every narrative section shows its own rendered prompt (previews).
struct PromptNarrative {};
// Narratives written beforehand, consumed in the order sections are written.
struct WrittenNarrative {
  std::vector<std::string> Texts{};
  std::string Model{};
};
// The narrative source; the empty state is "none", which Generate refuses.
using Narrative = std::variant<std::monostate, PromptNarrative, WrittenNarrative>;

struct Document {
  std::string name{};
  std::string title{};
  std::string entity{};
  std::string entity_id{};
  std::string markdown{};
  std::string html{};
  std::string typst{};
  Instance fields{};
  std::string model{};
  // Staged asset path to picture; never serialised.
  std::map<std::string, ImageURL> TypstAssets{};
};

struct NarrativeSection {
  std::string prompt{};
  int64_t max_tokens = 0;
  std::string text{};
};

struct Draft {
  DocSpec spec;
  std::string entity_id{};
  std::vector<NarrativeSection> narratives{};
};

struct Result {
  std::vector<Document> Documents{};
};

// Renders one document per collected instance (at most 20 in all).
ot::Result<Result> Generate(const Context& ctx, const Config& config, const DataSource& source, const Options& options,
                            const Narrative& narrative);

// The narrative prompts of the documents Generate would render; Provenance is not used.
ot::Result<std::vector<Draft>> Drafts(const Context& ctx, const Config& config, const DataSource& source,
                                      const Options& options);

// The display text of a value: entity ids, default layout rows, lookup matching, scaffolds.
std::string FormatValue(const tmpl::Value& value);

// Text as Typst markup shows it verbatim: the characters that start markup are escaped.
std::string TypstMarkupEscape(std::string_view text);

// The JSON of a document, a draft and a picture, as stored in a documents index.
std::string DocumentJSON(const Document& document);
std::string DraftJSON(const Draft& draft);
std::string ImageURLJSON(const ImageURL& image);

}  // namespace ot::docgen
