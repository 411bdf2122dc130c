#include "base/mcp/server.h"

#include <exception>
#include <nlohmann/json.hpp>

namespace ot::mcpserver {
namespace {

using ordered = nlohmann::ordered_json;

ordered ToJSON(const canonjson::Value& value) {
  struct Visit {
    ordered operator()(std::monostate) const { return nullptr; }
    ordered operator()(bool b) const { return b; }
    ordered operator()(int64_t i) const { return i; }
    ordered operator()(double f) const { return f; }
    ordered operator()(const std::string& s) const { return s; }
    ordered operator()(const canonjson::Value::Array& a) const {
      ordered out = ordered::array();
      for (const canonjson::Value& v : a) out.push_back(ToJSON(v));
      return out;
    }
    ordered operator()(const canonjson::Value::Object& o) const {
      ordered out = ordered::object();
      for (const auto& [k, v] : o) out[k] = ToJSON(v);
      return out;
    }
  };
  return std::visit(Visit{}, value.V);
}

std::string Dump(const ordered& j) { return j.dump(-1, ' ', false, ordered::error_handler_t::replace); }

std::string ResultText(const ToolResult& result) {
  ordered out = ordered::object();
  ordered content = ordered::array();
  for (const std::string& text : result.Text) content.push_back({{"type", "text"}, {"text", text}});
  out["content"] = std::move(content);
  if (result.IsError) out["isError"] = true;
  if (!result.Meta.empty()) out["_meta"] = ToJSON(canonjson::Value{result.Meta});
  return Dump(out);
}

}  // namespace

void Server::AddTool(Tool tool) {
  for (Tool& have : tools_) {
    if (have.Name == tool.Name) {
      have = std::move(tool);
      return;
    }
  }
  tools_.push_back(std::move(tool));
}

void Server::AddResource(Resource resource) {
  for (Resource& have : resources_) {
    if (have.URI == resource.URI) {
      have = std::move(resource);
      return;
    }
  }
  resources_.push_back(std::move(resource));
}

std::string Server::InitializeResult(std::string_view version) const {
  ordered out = {
      {"protocolVersion", version},
      {"capabilities", {{"tools", {{"listChanged", false}}}, {"resources", {{"listChanged", false}}}}},
      {"serverInfo", {{"name", identity_.Name}, {"version", identity_.Version}}},
  };
  return Dump(out);
}

Outcome Server::Handle(std::string_view method, const canonjson::Value& params, const CallRequest& call) const {
  if (method == "ping") return std::string("{}");
  if (method == "tools/list") {
    ordered list = ordered::array();
    for (const Tool& tool : tools_) {
      ordered entry = {{"name", tool.Name}};
      if (!tool.Title.empty()) entry["title"] = tool.Title;
      entry["description"] = tool.Description;
      // The schema is the tool's own text; its member order is kept.
      entry["inputSchema"] = ordered::parse(tool.InputSchema, nullptr, false);
      if (entry["inputSchema"].is_discarded()) entry["inputSchema"] = {{"type", "object"}};
      if (!tool.Annotations.empty()) entry["annotations"] = ToJSON(canonjson::Value{tool.Annotations});
      if (!tool.Meta.empty()) entry["_meta"] = ToJSON(canonjson::Value{tool.Meta});
      list.push_back(std::move(entry));
    }
    return Dump(ordered{{"tools", std::move(list)}});
  }
  if (method == "tools/call") return CallTool(params, call);
  if (method == "resources/list") {
    ordered list = ordered::array();
    for (const Resource& r : resources_) {
      ordered entry = {{"uri", r.URI}, {"name", r.Name}};
      if (!r.Title.empty()) entry["title"] = r.Title;
      if (!r.Description.empty()) entry["description"] = r.Description;
      if (!r.MIMEType.empty()) entry["mimeType"] = r.MIMEType;
      list.push_back(std::move(entry));
    }
    return Dump(ordered{{"resources", std::move(list)}});
  }
  if (method == "resources/templates/list") return std::string(R"({"resourceTemplates":[]})");
  if (method == "resources/read") return ReadResource(params, call);
  return RPCError{kMethodNotFound, "Method not found: " + std::string(method)};
}

Outcome Server::CallTool(const canonjson::Value& params, CallRequest call) const {
  const std::string* name = TextMember(params, "name");
  if (name == nullptr) return RPCError{kInvalidParams, "Invalid params: tools/call needs a tool name"};
  const Tool* tool = nullptr;
  for (const Tool& t : tools_) {
    if (t.Name == *name) tool = &t;
  }
  if (tool == nullptr) return RPCError{kInvalidParams, "Unknown tool: " + *name};
  call.Arguments = "{}";
  if (const canonjson::Value* args = Member(params, "arguments")) {
    if (!std::holds_alternative<canonjson::Value::Object>(args->V)) {
      return RPCError{kInvalidParams, "Invalid params: the arguments must be an object"};
    }
    Result<std::string> text = canonjson::Encode(*args, canonjson::HTML::kKeep);
    if (!text.ok()) return RPCError{kInvalidParams, "Invalid params: " + text.error().message()};
    call.Arguments = std::move(*text);
  }
  try {
    return ResultText(tool->Handler(call));
  } catch (const std::exception& e) {
    return RPCError{kInternalError, std::string("Internal error: ") + e.what()};
  }
}

Outcome Server::ReadResource(const canonjson::Value& params, const CallRequest& call) const {
  const std::string* uri = TextMember(params, "uri");
  if (uri == nullptr) return RPCError{kInvalidParams, "Invalid params: resources/read needs a uri"};
  for (const Resource& r : resources_) {
    if (r.URI != *uri) continue;
    Result<ResourceContents> contents = r.Read(call);
    if (!contents.ok()) {
      if (Is(contents.error(), ErrResourceNotFound)) return RPCError{kResourceNotFound, "Resource not found: " + *uri};
      return RPCError{kInternalError, "Internal error: " + contents.error().message()};
    }
    ordered item = {{"uri", contents->URI}, {"mimeType", contents->MIMEType}, {"text", contents->Text}};
    return Dump(ordered{{"contents", ordered::array({std::move(item)})}});
  }
  return RPCError{kResourceNotFound, "Resource not found: " + *uri};
}

}  // namespace ot::mcpserver
