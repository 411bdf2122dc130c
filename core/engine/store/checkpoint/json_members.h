// Strict reads of the members of a checkpoint's JSON files, as a typed JSON reader does them:
// members not asked for are ignored, absent or null members keep their zero values, a member of
// another JSON type fails with the member and what it wants ("turn: want an integer, got a
// string").
//
//   Json j = Json::parse(text, nullptr, false);
//   OT_RETURN_IF_ERROR(DecodeInt(j, "turn", meta.Turn));
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/status.h"

namespace ot::checkpoint {

using Json = nlohmann::ordered_json;

// The text as a JSON object; "invalid JSON", or "want an object, got ..." for another value.
Result<Json> ParseObject(std::string_view text);

// "member: want <want>, got <what j is>", `want` in words ("an integer").
Error MemberTypeError(const Json& j, std::string_view member, std::string_view want);

Status DecodeInt(const Json& obj, std::string_view key, int64_t& out);
Status DecodeUint(const Json& obj, std::string_view key, uint64_t& out);
Status DecodeDouble(const Json& obj, std::string_view key, double& out);
Status DecodeBool(const Json& obj, std::string_view key, bool& out);
Status DecodeString(const Json& obj, std::string_view key, std::string& out);
Status DecodeStringMap(const Json& obj, std::string_view key, std::map<std::string, std::string>& out);

// A list of objects, each decoded by `item` (a null item stays a zero value).
template <class T, class Fn>
Status DecodeObjectList(const Json& obj, std::string_view key, std::vector<T>& out, Fn&& item) {
  auto it = obj.find(std::string(key));
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_array()) return Fail(MemberTypeError(*it, key, "a list of objects"));
  out.reserve(it->size());
  for (const Json& element : *it) {
    T value{};
    if (!element.is_null()) {
      if (!element.is_object()) return Fail(MemberTypeError(element, key, "a list of objects"));
      OT_RETURN_IF_ERROR(item(element, value));
    }
    out.push_back(std::move(value));
  }
  return {};
}

// A list of integers.
Status DecodeIntList(const Json& obj, std::string_view key, std::vector<int64_t>& out);

// The same document with every object member name lower-cased, for readers whose member names
// match without regard to case.
Json LowerCaseKeys(const Json& j);

// The JSON text with a two-space indent and no final line break; bytes that are not UTF-8
// become U+FFFD.
std::string Indented(const Json& j);

}  // namespace ot::checkpoint
