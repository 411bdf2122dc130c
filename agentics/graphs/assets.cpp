/*
 * Looks up prompt and schema texts in an embedded file table by a path built from their name, and
 * builds the larger texts given to a model. The plain readers forward to their `In` forms with the
 * program's own table, so both take the same lookup and the same exit through Stop. ExtractYAML
 * works the other way, taking the document out of a model's reply.
 */
#include "agentics/graphs/assets.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "base/text/trim.h"
#include "core/engine/schema/schema.h"

namespace ot::graphs {
namespace {

// A broken asset is a fault of the build: say which and stop.
[[noreturn]] void Stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

// The view points at the table's bytes; callers copy it into a string before returning.
std::string_view Read(const embedfs::Table& files, const std::string& path, const std::string& what) {
  std::optional<std::string_view> bytes = files.Read(path);
  if (!bytes) Stop("graphs: the embedded " + what + " is missing: open " + path + ": file does not exist");
  return *bytes;
}

}  // namespace

std::string SystemPromptIn(const embedfs::Table& files, std::string_view name) {
  return std::string(Read(files, "prompts/" + std::string(name) + ".md", "prompt for " + std::string(name)));
}

std::string SchemaAssetIn(const embedfs::Table& files, std::string_view name) {
  const std::string what = "schema " + std::string(name);
  std::string_view bytes = Read(files, "schemas/" + std::string(name) + ".json", what);
  try {
    // Parsing only checks the syntax: the tree is dropped and the original bytes are returned, so
    // spacing and member order stay as embedded.
    nlohmann::json checked = nlohmann::json::parse(bytes);
    static_cast<void>(checked);
  } catch (const nlohmann::json::parse_error& e) {
    Stop("graphs: the embedded " + what + " is not valid JSON: " + e.what());
  }
  return std::string(bytes);
}

std::string SystemPrompt(std::string_view name) { return SystemPromptIn(AssetFiles(), name); }
std::string SchemaAsset(std::string_view name) { return SchemaAssetIn(AssetFiles(), name); }

std::string SchemaPrimerWith(const prompts::Set& set, const Result<std::string>& schema) {
  // This has to come before `*schema`, which holds no text when the derivation failed.
  if (!schema.ok()) Stop("graphs: deriving the scenario schema: " + schema.error().message());
  return prompts::Text(set, "ot-authoring-rules") + "\n\n" + prompts::Text(set, "ot-schema-preamble") +
         "\n\n```json\n" + *schema + "\n```";
}

std::string SchemaPrimer(const prompts::Set& set) { return SchemaPrimerWith(set, schema::ConfigJSONSchemaBytes()); }

std::string ExtractYAML(std::string_view text) {
  std::string_view rest = text::TrimUnicodeSpace(text);
  const size_t fence = rest.find("```");
  if (fence == std::string_view::npos) return std::string(rest);
  rest.remove_prefix(fence + 3);
  // The opening fence's line carries the language word.
  if (const size_t line = rest.find('\n'); line != std::string_view::npos) rest.remove_prefix(line + 1);
  // Without a closing fence the body runs to the end, so a reply cut short still yields what
  // arrived.
  if (const size_t close = rest.find("```"); close != std::string_view::npos) rest = rest.substr(0, close);
  return std::string(text::TrimUnicodeSpace(rest));
}

}  // namespace ot::graphs
