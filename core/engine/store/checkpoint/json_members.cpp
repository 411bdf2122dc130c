/*
 * Reads typed members out of parsed JSON and reports a mismatch as an error that names the member
 * and what was found. The decoders share one lookup that treats an absent member and a null one
 * alike: the call succeeds and leaves the output as the caller set it. Parsing and key folding are
 * separate steps, so a reader that ignores case folds the document first and then decodes with
 * lower-case keys.
 */
#include "core/engine/store/checkpoint/json_members.h"

#include <limits>

#include "base/jsonrecord/record.h"

namespace ot::checkpoint {
namespace {

// What came, in the words of jsonrecord::Described.
std::string kindOf(const Json& j) {
  if (j.is_string()) return "a string";
  if (j.is_boolean()) return j.get<bool>() ? "true" : "false";
  if (j.is_number()) return "the number " + j.dump();
  if (j.is_array()) return "a list";
  if (j.is_object()) return "an object";
  return "null";
}

// The pointer refers into `obj`, so it must not outlive it or a change to it.
const Json* member(const Json& obj, std::string_view key) {
  auto it = obj.find(std::string(key));
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

Result<Json> ParseObject(std::string_view text) {
  Json j = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  // Tested before is_object(), because a discarded value is no object either and kindOf would call
  // it "null".
  if (j.is_discarded()) return Fail(Error::New("invalid JSON"));
  if (!j.is_object()) return Fail(jsonrecord::WantError("", "an object", kindOf(j)));
  return j;
}

Error MemberTypeError(const Json& j, std::string_view member, std::string_view want) {
  return jsonrecord::WantError(member, want, kindOf(j));
}

Status DecodeInt(const Json& obj, std::string_view key, int64_t& out) {
  const Json* m = member(obj, key);
  if (m == nullptr) return {};
  // The parser stores non-negative integers as unsigned, so the upper bound needs its own test:
  // 9223372036854775807 fits, one more is refused instead of wrapping negative. 3.0 is a
  // floating-point value and is refused too.
  const bool fits = m->is_number_integer() &&
                    !(m->is_number_unsigned() && m->get<uint64_t>() > uint64_t{std::numeric_limits<int64_t>::max()});
  if (!fits) return Fail(MemberTypeError(*m, key, "an integer"));
  out = m->get<int64_t>();
  return {};
}

Status DecodeUint(const Json& obj, std::string_view key, uint64_t& out) {
  const Json* m = member(obj, key);
  if (m == nullptr) return {};
  if (m->is_number_unsigned()) {
    out = m->get<uint64_t>();
    return {};
  }
  // A value set from a signed integer in code, rather than parsed, lands here; -1 falls through to
  // the error.
  if (m->is_number_integer() && m->get<int64_t>() >= 0) {
    out = static_cast<uint64_t>(m->get<int64_t>());
    return {};
  }
  return Fail(MemberTypeError(*m, key, "a whole number of at least 0"));
}

Status DecodeDouble(const Json& obj, std::string_view key, double& out) {
  const Json* m = member(obj, key);
  if (m == nullptr) return {};
  // Integers count as numbers here, so 3 decodes as 3.0.
  if (!m->is_number()) return Fail(MemberTypeError(*m, key, "a number"));
  out = m->get<double>();
  return {};
}

Status DecodeIntList(const Json& obj, std::string_view key, std::vector<int64_t>& out) {
  const Json* m = member(obj, key);
  if (m == nullptr) return {};
  if (!m->is_array()) return Fail(MemberTypeError(*m, key, "a list of integers"));
  out.reserve(m->size());
  // Items are appended to `out`, and those before a bad one stay there on failure. A null item is
  // an error, unlike a null list.
  for (const Json& v : *m) {
    const bool fits = v.is_number_integer() &&
                      !(v.is_number_unsigned() && v.get<uint64_t>() > uint64_t{std::numeric_limits<int64_t>::max()});
    if (!fits) return Fail(MemberTypeError(v, key, "a list of integers"));
    out.push_back(v.get<int64_t>());
  }
  return {};
}

namespace {

// Members nested deeper than any checkpoint document goes are dropped rather than copied, so
// that a hostile file cannot make the recursion run deep.
constexpr int kMaxMemberDepth = 16;

Json lowerCaseKeys(const Json& j, int depth) {
  // The root is depth 0, so values down to depth 16 are kept. A deeper one becomes null under its
  // key, which the decoders read as absent.
  if (depth > kMaxMemberDepth) return nullptr;
  if (j.is_array()) {
    Json out = Json::array();
    for (const Json& v : j) out.push_back(lowerCaseKeys(v, depth + 1));
    return out;
  }
  if (!j.is_object()) return j;
  Json out = Json::object();
  for (const auto& [k, v] : j.items()) {
    std::string lower = k;
    // Changes ASCII letters only, which leaves multi-byte UTF-8 characters whole.
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // Names that differ only in case collapse into one member, and the later value wins: "Turn": 1
    // followed by "turn": 2 gives 2.
    out[lower] = lowerCaseKeys(v, depth + 1);
  }
  return out;
}

}  // namespace

Json LowerCaseKeys(const Json& j) { return lowerCaseKeys(j, 0); }

Status DecodeBool(const Json& obj, std::string_view key, bool& out) {
  const Json* m = member(obj, key);
  if (m == nullptr) return {};
  if (!m->is_boolean()) return Fail(MemberTypeError(*m, key, "true or false"));
  out = m->get<bool>();
  return {};
}

Status DecodeString(const Json& obj, std::string_view key, std::string& out) {
  const Json* m = member(obj, key);
  if (m == nullptr) return {};
  if (!m->is_string()) return Fail(MemberTypeError(*m, key, "a string"));
  out = m->get<std::string>();
  return {};
}

Status DecodeStringMap(const Json& obj, std::string_view key, std::map<std::string, std::string>& out) {
  const Json* m = member(obj, key);
  if (m == nullptr) return {};
  if (!m->is_object()) return Fail(MemberTypeError(*m, key, "an object of strings"));
  for (const auto& [k, v] : m->items()) {
    if (!v.is_string()) return Fail(MemberTypeError(v, key, "an object of strings"));
    out[k] = v.get<std::string>();
  }
  return {};
}

// With the default error handler dump() would throw on a byte sequence that is not UTF-8;
// replacing it keeps this call from failing on such text.
std::string Indented(const Json& j) { return j.dump(2, ' ', false, Json::error_handler_t::replace); }

}  // namespace ot::checkpoint
