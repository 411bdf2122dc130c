// The OpenAPI 3.0.3 document of one scenario's experiment routes: one group of routes per entity
// type, filter parameters per field, the states and events as enumerations.
//
//   OASDoc doc = codegen::BuildOpenAPISpec("/scenarios/lab/bench/shop", view.Name,
//                                          "https://studio.example/api", view, cfg);
//   Result<std::string> json = codegen::EncodeJSON(doc);       // members in record order
//   Result<std::string> yaml = codegen::JSONToYAML(*json);     // mapping keys sorted
//
// The document is a fresh value; building it only reads the view and the config, so any number
// may be built at once. The records mirror the document's JSON: empty members marked so are
// left out, maps are written with their keys sorted, and '<', '>' and '&' in texts are escaped.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/status.h"
#include "base/canonjson/json.h"
#include "core/engine/compile/projection/projection.h"
#include "core/engine/model/config.h"

namespace ot::codegen {

struct OASSchema;

// A schema member that may be absent (a list's items): written as the schema, left out when
// empty. Copies share the schema, which is never changed once built.
struct SchemaBox {
  std::shared_ptr<const OASSchema> Schema{};
  bool IsZero() const { return Schema == nullptr; }
  Result<std::string> MarshalJSON() const;
  Status UnmarshalJSON(std::string_view json);
};

// `additionalProperties`: absent, true, or a schema.
struct AdditionalProperties {
  bool Any = false;
  SchemaBox Schema{};
  bool IsZero() const { return !Any && Schema.IsZero(); }
  Result<std::string> MarshalJSON() const;
  Status UnmarshalJSON(std::string_view json);
};

struct OASSchema {
  std::string Ref{};
  std::string Type{};
  std::string Format{};
  canonjson::Value Default{};  // absent when null
  std::string Description{};
  std::vector<std::string> Enum{};
  std::map<std::string, OASSchema> Properties{};
  std::vector<std::string> Required{};
  SchemaBox Items{};
  AdditionalProperties Additional{};
};

struct OASParameter {
  std::string Name{};
  std::string In{};
  bool Required = false;
  std::string Description{};
  SchemaBox Schema{};
};

struct OASMediaType {
  SchemaBox Schema{};
};

struct OASRequestBody {
  std::string Description{};
  bool Required = false;
  std::map<std::string, OASMediaType> Content{};
};

struct OASResponse {
  std::string Description{};
  std::map<std::string, OASMediaType> Content{};
};

// A request body that may be absent.
struct RequestBodyBox {
  std::shared_ptr<const OASRequestBody> Body{};
  bool IsZero() const { return Body == nullptr; }
  Result<std::string> MarshalJSON() const;
  Status UnmarshalJSON(std::string_view json);
};

struct OASOperation {
  std::string Summary{};
  std::string Description{};
  std::string OperationID{};
  std::vector<std::string> Tags{};
  std::vector<OASParameter> Parameters{};
  RequestBodyBox RequestBody{};
  std::map<std::string, OASResponse> Responses{};
};

struct OperationBox {
  std::shared_ptr<const OASOperation> Operation{};
  bool IsZero() const { return Operation == nullptr; }
  Result<std::string> MarshalJSON() const;
  Status UnmarshalJSON(std::string_view json);
};

struct OASPathItem {
  OperationBox Get{};
  OperationBox Post{};
};

struct OASInfo {
  std::string Title{};
  std::string Description{};
  std::string Version{};
};

struct OASServer {
  std::string URL{};
};

struct OASTag {
  std::string Name{};
};

struct OASComponents {
  std::map<std::string, OASSchema> Schemas{};
};

struct OASDoc {
  std::string OpenAPI{};
  OASInfo Info{};
  std::vector<OASServer> Servers{};
  std::vector<OASTag> Tags{};
  std::map<std::string, OASPathItem> Paths{};
  OASComponents Components{};
};

// The document for the scenario at `scenario_path` ("/scenarios/<lab>/<workbench>/<scenario>",
// segments escaped). `scenario_name` titles it (the path when empty); `server_url` becomes its
// one server (none when empty). The compiled config only looks machines up by name for their
// filter parameters; a machine it does not know (or no config) gets none. Never fails.
//
// Names that would make the document invalid are kept apart: an entity type whose schema name
// (see SanitizeSchemaName) an earlier type already has gets "_" and its 1-based position in the
// model appended (again, until unique), in its operation ids and every reference alike; a type
// named like a fixed tag shares that tag; a type's list route whose path is a literal route of the
// experiment (".../entities", ".../events", ...) is left out, since those routes win; and path
// segments are escaped.
OASDoc BuildOpenAPISpec(std::string_view scenario_path, std::string_view scenario_name, std::string_view server_url,
                        const projection::ScenarioModel& model, const model::Config* cfg);

// The document's JSON text, as the REST answers write JSON.
Result<std::string> EncodeJSON(const OASDoc& doc);

// The JSON text as YAML: every mapping's keys in byte order, texts that would read back as
// another type ("true", "null", "1", "~") quoted.
Result<std::string> JSONToYAML(std::string_view json);

// Every character that is not an ASCII letter or digit, "-", "." or "_" replaced by one "_".
std::string SanitizeSchemaName(std::string_view name);

}  // namespace ot::codegen
