// The document's JSON form (records in member order, maps sorted) and its YAML form.
#include <nlohmann/json.hpp>

#include "base/jsonrecord/record.h"
#include "base/yaml/emit.h"
#include "endpoints/api/codegen/openapi.h"

namespace ot::jsonrecord {

using namespace ot::codegen;

// These Record specialisations fix the member names and their order in the written JSON. A field
// marked kOmitEmpty is left out when empty, so a schema with only Ref set comes out as the single
// member "$ref", and one without Enum values carries no empty "enum" that would allow nothing.
template <>
struct Record<OASSchema> {
  static constexpr std::string_view kName = "codegen.oasSchema";
  static constexpr auto kFields = std::tuple{Field("$ref", &OASSchema::Ref, kOmitEmpty),
                                             Field("type", &OASSchema::Type, kOmitEmpty),
                                             Field("format", &OASSchema::Format, kOmitEmpty),
                                             Field("default", &OASSchema::Default, kOmitEmpty),
                                             Field("description", &OASSchema::Description, kOmitEmpty),
                                             Field("enum", &OASSchema::Enum, kOmitEmpty),
                                             Field("properties", &OASSchema::Properties, kOmitEmpty),
                                             Field("required", &OASSchema::Required, kOmitEmpty),
                                             Field("items", &OASSchema::Items, kOmitEmpty),
                                             Field("additionalProperties", &OASSchema::Additional, kOmitEmpty)};
};

// name and in identify a parameter and are written even when empty. required may go when false,
// because false is OpenAPI's default.
template <>
struct Record<OASParameter> {
  static constexpr std::string_view kName = "codegen.OASParameter";
  static constexpr auto kFields = std::tuple{Field("name", &OASParameter::Name), Field("in", &OASParameter::In),
                                             Field("required", &OASParameter::Required, kOmitEmpty),
                                             Field("description", &OASParameter::Description, kOmitEmpty),
                                             Field("schema", &OASParameter::Schema, kOmitEmpty)};
};

template <>
struct Record<OASMediaType> {
  static constexpr std::string_view kName = "codegen.oasMediaType";
  static constexpr auto kFields = std::tuple{Field("schema", &OASMediaType::Schema, kOmitEmpty)};
};

template <>
struct Record<OASRequestBody> {
  static constexpr std::string_view kName = "codegen.oasRequestBody";
  static constexpr auto kFields =
      std::tuple{Field("description", &OASRequestBody::Description, kOmitEmpty),
                 Field("required", &OASRequestBody::Required, kOmitEmpty), Field("content", &OASRequestBody::Content)};
};

// OpenAPI requires a description of every response, so it is written even when empty; a response
// without a body just loses content.
template <>
struct Record<OASResponse> {
  static constexpr std::string_view kName = "codegen.oasResponse";
  static constexpr auto kFields =
      std::tuple{Field("description", &OASResponse::Description), Field("content", &OASResponse::Content, kOmitEmpty)};
};

// requestBody has to be left out when its box is empty: RequestBodyBox would otherwise write null,
// which OpenAPI 3.0 does not allow there. responses is mandatory and stays.
template <>
struct Record<OASOperation> {
  static constexpr std::string_view kName = "codegen.OASOperation";
  static constexpr auto kFields = std::tuple{Field("summary", &OASOperation::Summary, kOmitEmpty),
                                             Field("description", &OASOperation::Description, kOmitEmpty),
                                             Field("operationId", &OASOperation::OperationID, kOmitEmpty),
                                             Field("tags", &OASOperation::Tags, kOmitEmpty),
                                             Field("parameters", &OASOperation::Parameters, kOmitEmpty),
                                             Field("requestBody", &OASOperation::RequestBody, kOmitEmpty),
                                             Field("responses", &OASOperation::Responses)};
};

// An unset method must vanish: the /run path sets only Post, and without kOmitEmpty the empty
// OperationBox for get would be written as null.
template <>
struct Record<OASPathItem> {
  static constexpr std::string_view kName = "codegen.oasPathItem";
  static constexpr auto kFields =
      std::tuple{Field("get", &OASPathItem::Get, kOmitEmpty), Field("post", &OASPathItem::Post, kOmitEmpty)};
};

template <>
struct Record<OASInfo> {
  static constexpr std::string_view kName = "codegen.oasInfo";
  static constexpr auto kFields =
      std::tuple{Field("title", &OASInfo::Title), Field("description", &OASInfo::Description, kOmitEmpty),
                 Field("version", &OASInfo::Version)};
};

template <>
struct Record<OASServer> {
  static constexpr std::string_view kName = "codegen.oasServer";
  static constexpr auto kFields = std::tuple{Field("url", &OASServer::URL)};
};

template <>
struct Record<OASTag> {
  static constexpr std::string_view kName = "codegen.oasTag";
  static constexpr auto kFields = std::tuple{Field("name", &OASTag::Name)};
};

template <>
struct Record<OASComponents> {
  static constexpr std::string_view kName = "codegen.oasComponents";
  static constexpr auto kFields = std::tuple{Field("schemas", &OASComponents::Schemas, kOmitEmpty)};
};

// openapi, info and paths are the members OpenAPI 3.0 demands of a document. components is written
// too, as an empty object when it holds no schemas.
template <>
struct Record<OASDoc> {
  static constexpr std::string_view kName = "codegen.OASDoc";
  static constexpr auto kFields = std::tuple{Field("openapi", &OASDoc::OpenAPI),
                                             Field("info", &OASDoc::Info),
                                             Field("servers", &OASDoc::Servers, kOmitEmpty),
                                             Field("tags", &OASDoc::Tags, kOmitEmpty),
                                             Field("paths", &OASDoc::Paths),
                                             Field("components", &OASDoc::Components)};
};

}  // namespace ot::jsonrecord

namespace ot::codegen {
namespace {

// The document is written, never read back: its boxes have no reading side.
Status NotRead() { return Error::New("codegen: documents are not read back"); }

}  // namespace

// Writes the schema itself, with no trace of the box. Marshal goes back through Record<OASSchema>,
// so nested schemas come out by recursion and the boxes must form no cycle.
Result<std::string> SchemaBox::MarshalJSON() const {
  if (Schema == nullptr) return std::string("null");
  return jsonrecord::Marshal(*Schema);
}
Status SchemaBox::UnmarshalJSON(std::string_view) { return NotRead(); }

// The OpenAPI member is either a schema or a boolean. A set schema wins over Any; without one, Any
// gives true, and a false Any gives null rather than a false that would forbid extra members.
Result<std::string> AdditionalProperties::MarshalJSON() const {
  if (!Schema.IsZero()) return Schema.MarshalJSON();
  return std::string(Any ? "true" : "null");
}
Status AdditionalProperties::UnmarshalJSON(std::string_view) { return NotRead(); }

Result<std::string> RequestBodyBox::MarshalJSON() const {
  if (Body == nullptr) return std::string("null");
  return jsonrecord::Marshal(*Body);
}
Status RequestBodyBox::UnmarshalJSON(std::string_view) { return NotRead(); }

// Same scheme as SchemaBox: null for an empty box, which the kOmitEmpty on get and post keeps out
// of a path item.
Result<std::string> OperationBox::MarshalJSON() const {
  if (Operation == nullptr) return std::string("null");
  return jsonrecord::Marshal(*Operation);
}
Status OperationBox::UnmarshalJSON(std::string_view) { return NotRead(); }

Result<std::string> EncodeJSON(const OASDoc& doc) { return jsonrecord::Marshal(doc); }

namespace {

// Builds the YAML tree depth first: a container node is made, then each child is converted by a
// recursive call and appended. Every node is made in doc, which must therefore outlive the
// returned reference.
yaml::Node& ToNode(yaml::Document& doc, const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      // Sorting moves the top-level members: the YAML starts with components, then info, openapi,
      // paths, servers and tags, while the JSON starts with openapi.
      yaml::Node& map = yaml::NewMapping(doc);
      // nlohmann's object is a std::map: keys in byte order.
      for (const auto& [key, item] : value.items()) yaml::Append(doc, map, yaml::NewText(doc, key), ToNode(doc, item));
      return map;
    }
    case nlohmann::json::value_t::array: {
      yaml::Node& seq = yaml::NewSequence(doc);
      for (const nlohmann::json& item : value) yaml::Append(doc, seq, ToNode(doc, item));
      return seq;
    }
    case nlohmann::json::value_t::string:
      // Strings go through NewText, so a string "true" is not given the !!bool tag that a real
      // boolean gets below.
      return yaml::NewText(doc, value.get_ref<const std::string&>());
    case nlohmann::json::value_t::boolean:
      return yaml::NewScalar(doc, value.get<bool>() ? "true" : "false", "!!bool");
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return yaml::NewScalar(doc, value.dump(), "!!int");
    case nlohmann::json::value_t::number_float:
      return yaml::NewScalar(doc, value.dump(), "!!float");
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
    case nlohmann::json::value_t::binary:
      break;
  }
  // A successfully parsed JSON text holds no discarded or binary values, so what arrives here is a
  // JSON null.
  return yaml::NewScalar(doc, "null", "!!null");
}

}  // namespace

Result<std::string> JSONToYAML(std::string_view json) {
  // With exceptions off, a parse failure yields a discarded value instead of a throw, and the next
  // line turns that into an error Result.
  nlohmann::json tree = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (tree.is_discarded()) return Fail("converting to YAML: the JSON does not parse");
  yaml::Document doc;
  // The emitted text is a string of its own, so it can be returned although doc ends with this
  // function.
  Result<std::string> text = yaml::Emit(ToNode(doc, tree));
  if (!text) return Fail(Error::Wrap(text.error(), "converting to YAML"));
  return text;
}

}  // namespace ot::codegen
