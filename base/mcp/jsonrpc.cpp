#include "base/mcp/jsonrpc.h"

#include <variant>

#include "base/jsonrecord/parse.h"

namespace ot::mcpserver {
namespace {

std::expected<Message, RPCError> ReadMessage(const canonjson::Value& value) {
  const RPCError invalid{kInvalidRequest, "Invalid Request: not a JSON-RPC 2.0 message"};
  if (!std::holds_alternative<canonjson::Value::Object>(value.V)) return std::unexpected(invalid);
  const std::string* version = TextMember(value, "jsonrpc");
  if (version == nullptr || *version != "2.0") return std::unexpected(invalid);
  Message msg;
  const canonjson::Value* id = Member(value, "id");
  const std::string* method = TextMember(value, "method");
  if (id != nullptr && !std::holds_alternative<std::string>(id->V) && !std::holds_alternative<int64_t>(id->V) &&
      !std::holds_alternative<double>(id->V)) {
    return std::unexpected(RPCError{kInvalidRequest, "Invalid Request: the id must be a string or a number"});
  }
  if (method != nullptr) {
    msg.Kind = id == nullptr ? MessageKind::Notification : MessageKind::Request;
    msg.Method = *method;
    if (const canonjson::Value* params = Member(value, "params")) {
      if (!std::holds_alternative<canonjson::Value::Object>(params->V) &&
          !std::holds_alternative<canonjson::Value::Array>(params->V)) {
        return std::unexpected(RPCError{kInvalidRequest, "Invalid Request: params must be an object"});
      }
      msg.Params = *params;
    }
  } else if (id != nullptr && (Member(value, "result") != nullptr || Member(value, "error") != nullptr)) {
    msg.Kind = MessageKind::Response;
  } else {
    return std::unexpected(invalid);
  }
  if (id != nullptr) msg.ID = *id;
  return msg;
}

std::string IDText(const canonjson::Value& id) {
  Result<std::string> text = canonjson::Encode(id);
  return text.ok() ? *text : "null";
}

}  // namespace

const canonjson::Value* Member(const canonjson::Value& object, std::string_view key) {
  const auto* members = std::get_if<canonjson::Value::Object>(&object.V);
  if (members == nullptr) return nullptr;
  auto it = members->find(std::string(key));
  return it == members->end() ? nullptr : &it->second;
}

const std::string* TextMember(const canonjson::Value& object, std::string_view key) {
  const canonjson::Value* member = Member(object, key);
  return member == nullptr ? nullptr : std::get_if<std::string>(&member->V);
}

std::expected<Messages, RPCError> ParseMessages(std::string_view body) {
  Result<canonjson::Value> value = jsonrecord::Parse(body);
  if (!value.ok()) return std::unexpected(RPCError{kParseError, "Parse error: " + value.error().message()});
  Messages out;
  if (const auto* batch = std::get_if<canonjson::Value::Array>(&value->V)) {
    if (batch->empty()) return std::unexpected(RPCError{kInvalidRequest, "Invalid Request: empty batch"});
    out.Batch = true;
    for (const canonjson::Value& item : *batch) {
      std::expected<Message, RPCError> msg = ReadMessage(item);
      if (!msg) return std::unexpected(msg.error());
      out.List.push_back(std::move(*msg));
    }
    return out;
  }
  std::expected<Message, RPCError> msg = ReadMessage(*value);
  if (!msg) return std::unexpected(msg.error());
  out.List.push_back(std::move(*msg));
  return out;
}

std::string ResultMessage(const canonjson::Value& id, std::string_view result) {
  std::string out = R"({"jsonrpc":"2.0","id":)";
  out += IDText(id);
  out += R"(,"result":)";
  out += result;
  out += '}';
  return out;
}

std::string ErrorMessage(const canonjson::Value& id, const RPCError& error) {
  std::string out = R"({"jsonrpc":"2.0","id":)";
  out += IDText(id);
  out += R"(,"error":{"code":)";
  out += std::to_string(error.Code);
  out += R"(,"message":)";
  canonjson::AppendString(out, error.Message);
  out += "}}";
  return out;
}

}  // namespace ot::mcpserver
