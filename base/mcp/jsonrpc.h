// JSON-RPC 2.0 messages as the MCP transport reads and writes them.
//
//   auto parsed = mcpserver::ParseMessages(body);          // one message or a batch
//   if (!parsed) return Reject(parsed.error());           // -32700 or -32600
//   std::string line = mcpserver::ResultMessage(msg.ID, R"({"tools":[]})");
//
// Bodies are outside input: they are read with jsonrecord::Parse, which refuses invalid UTF-8
// and nesting past its depth limit. Pure functions; thread-safe.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/canonjson/json.h"

namespace ot::mcpserver {

inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
// The transport's own refusals (no session, wrong headers) and the protocol's missing resource.
inline constexpr int kTransportError = -32000;
inline constexpr int kResourceNotFound = -32002;

struct RPCError {
  int Code = kInternalError;
  std::string Message{};
};

enum class MessageKind { Request, Notification, Response };

struct Message {
  MessageKind Kind = MessageKind::Request;
  canonjson::Value ID{};  // a text or a number; null for a notification
  std::string Method{};
  canonjson::Value Params{};  // an object, or null when absent
};

struct Messages {
  std::vector<Message> List{};
  bool Batch = false;  // sent as a JSON array
};

// The body's messages. Fails with kParseError for text that is not JSON and kInvalidRequest
// for JSON that is not a message, an empty batch, or a request id that is neither text nor
// number.
std::expected<Messages, RPCError> ParseMessages(std::string_view body);

// {"jsonrpc":"2.0","id":<id>,"result":<result>}; `result` is JSON text.
std::string ResultMessage(const canonjson::Value& id, std::string_view result);
// {"jsonrpc":"2.0","id":<id>,"error":{"code":..,"message":..}}; a null id for an error that
// answers no request.
std::string ErrorMessage(const canonjson::Value& id, const RPCError& error);

// The member of an object value, or null when the value is no object or lacks it.
const canonjson::Value* Member(const canonjson::Value& object, std::string_view key);
// The text of a member, or null when it is absent or not a text.
const std::string* TextMember(const canonjson::Value& object, std::string_view key);

}  // namespace ot::mcpserver
