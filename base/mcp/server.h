// One MCP server: the tools and resources one session sees, and the answers to its requests.
//
//   auto server = std::make_shared<mcpserver::Server>(mcpserver::Implementation{"ostrel", "0.1.0"});
//   server->AddTool({.Name = "echo", .InputSchema = R"({"type":"object"})",
//                    .Handler = [](const mcpserver::CallRequest& call) { return mcpserver::ToolResult{{"hi"}}; }});
//   mcpserver::Outcome out = server->Handle("tools/list", params, call);   // result JSON text
//
// A server is built, filled and then only read: Handle may run on any number of threads at
// once. Tool and resource handlers run on the calling thread with the call's context; a
// handler that throws answers an internal error.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/canonjson/json.h"
#include "base/context/context.h"
#include "base/mcp/bearer.h"
#include "base/mcp/jsonrpc.h"

namespace ot::mcpserver {

struct Implementation {
  std::string Name{};
  std::string Version{};
};

// What a handler learns of its call: the request's context (it ends when the client leaves,
// the session ends or the server stops) and the token information of the request, or null.
struct CallRequest {
  Context Ctx = Context::Background();
  const TokenInfo* Token = nullptr;
  std::string Arguments{};  // a tool call's arguments as JSON text; "{}" when absent
};

struct ToolResult {
  std::vector<std::string> Text{};  // one text content each
  bool IsError = false;
  canonjson::Value::Object Meta{};  // "_meta"; left out when empty
};
using ToolHandler = std::function<ToolResult(const CallRequest& call)>;

struct Tool {
  std::string Name{};
  std::string Title{};
  std::string Description{};
  std::string InputSchema{};  // JSON text of an object schema, sent as written
  canonjson::Value::Object Annotations{};
  canonjson::Value::Object Meta{};
  ToolHandler Handler{};
};

struct ResourceContents {
  std::string URI{};
  std::string MIMEType{};
  std::string Text{};
};
// The contents, or an error: ErrResourceNotFound answers the protocol's resource-not-found.
using ResourceReader = std::function<Result<ResourceContents>(const CallRequest& call)>;
inline constexpr Sentinel ErrResourceNotFound{"resource not found"};

struct Resource {
  std::string URI{};
  std::string Name{};
  std::string Title{};
  std::string Description{};
  std::string MIMEType{};
  ResourceReader Read{};
};

// A request's answer: result JSON text, or a JSON-RPC error.
using Outcome = std::variant<std::string, RPCError>;

class Server {
 public:
  explicit Server(Implementation identity) : identity_(std::move(identity)) {}

  // While the server is being filled, before it serves; a second tool or resource of the same
  // name or URI replaces the first.
  void AddTool(Tool tool);
  void AddResource(Resource resource);

  // The result of "initialize" for the negotiated protocol version.
  std::string InitializeResult(std::string_view version) const;
  // Answers a request other than "initialize": "ping", "tools/list", "tools/call",
  // "resources/list", "resources/templates/list", "resources/read"; any other method is
  // kMethodNotFound.
  Outcome Handle(std::string_view method, const canonjson::Value& params, const CallRequest& call) const;

  const std::vector<Tool>& Tools() const { return tools_; }

 private:
  Outcome CallTool(const canonjson::Value& params, CallRequest call) const;
  Outcome ReadResource(const canonjson::Value& params, const CallRequest& call) const;

  Implementation identity_;
  std::vector<Tool> tools_;
  std::vector<Resource> resources_;
};

}  // namespace ot::mcpserver
