// The workflow library's model instructions and reply schemas, carried inside the program
// (generated from assets/ by ot_embed_files), and the texts built from them.
//
//   std::string system = graphs::SystemPrompt("ot-dataset-query");   // assets/prompts/<name>.md
//   std::string shape = graphs::SchemaAsset("questions");            // assets/schemas/<name>.json
//   std::string yaml = graphs::ExtractYAML(reply);                    // first fenced block's body
//
// The assets are part of the program: a missing or broken one is a fault of the build, so the
// readers stop the process with a message rather than return an error. Thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "agentics/prompts/prompts.h"
#include "base/embedfs/embedfs.h"
#include "base/errors/error.h"

namespace ot::graphs {

// The embedded asset folder: "prompts/<name>.md" and "schemas/<name>.json".
const embedfs::Table& AssetFiles();

// The embedded text of prompts/<name>.md; stops the process when it is missing.
std::string SystemPrompt(std::string_view name);
// The embedded bytes of schemas/<name>.json, checked to be JSON; stops the process when the
// schema is missing or not JSON.
std::string SchemaAsset(std::string_view name);

// The same readers over another table, for tests of the failure paths.
std::string SystemPromptIn(const embedfs::Table& files, std::string_view name);
std::string SchemaAssetIn(const embedfs::Table& files, std::string_view name);

// The text that teaches a model the scenario format: the set's authoring rules, the schema
// preamble and the serialised scenario JSON Schema (core/engine/schema, computed once per
// process) in a fenced "json" block. A schema that cannot be derived is a fault of the build:
// the process stops with "graphs: deriving the scenario schema: ...".
std::string SchemaPrimer(const prompts::Set& set);
// The same with the schema bytes given (or the error that stopped their derivation).
std::string SchemaPrimerWith(const prompts::Set& set, const Result<std::string>& schema);

// The body of the first fenced block of a model's text, or the whole trimmed text without one.
std::string ExtractYAML(std::string_view text);

}  // namespace ot::graphs
