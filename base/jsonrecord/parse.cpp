#include "base/jsonrecord/parse.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

// GCC 12 reports moves of the nested std::variant inside canonjson::Value as possibly
// uninitialized where every path initializes it (the same false report the sanitizer builds
// turn off globally).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace ot::jsonrecord {
namespace {

using Json = nlohmann::json;

// Builds the value in one pass over the parser's events, so no second tree is made. Open
// containers sit on a stack by value and are attached to their parent when they close.
class Builder : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return Put(canonjson::Value{}); }
  bool boolean(bool b) override { return Put(canonjson::Value{b}); }
  bool number_integer(number_integer_t v) override { return Put(canonjson::Value{static_cast<int64_t>(v)}); }
  bool number_unsigned(number_unsigned_t v) override {
    if (v <= static_cast<number_unsigned_t>(std::numeric_limits<int64_t>::max())) {
      return Put(canonjson::Value{static_cast<int64_t>(v)});
    }
    return Put(canonjson::Value{static_cast<double>(v)});
  }
  bool number_float(number_float_t v, const string_t& literal) override {
    if (!std::isfinite(v)) return Stop("json: number " + literal + " is out of range");
    return Put(canonjson::Value{static_cast<double>(v)});
  }
  bool string(string_t& s) override { return Put(canonjson::Value{std::move(s)}); }
  bool binary(binary_t&) override { return Stop("json: unexpected binary value"); }
  bool start_object(std::size_t) override { return Open(canonjson::Value{canonjson::Value::Object{}}); }
  bool key(string_t& k) override {
    keys_.back() = std::move(k);
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(canonjson::Value{canonjson::Value::Array{}}); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    // The library's texts start with an "[json.exception.parse_error.101] " tag.
    std::string_view what = ex.what();
    if (const size_t tag_end = what.find("] "); tag_end != std::string_view::npos) what.remove_prefix(tag_end + 2);
    return Stop("json: " + std::string(what));
  }

  Result<canonjson::Value> Finish(bool parsed) {
    if (!error_.empty()) return Fail(error_);
    if (!parsed || !done_) return Fail("json: unexpected end of JSON input");
    return std::move(result_);
  }

 private:
  bool Stop(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }
  bool Open(canonjson::Value container) {
    if (open_.size() >= kMaxDepth) return Stop("json: exceeded max depth");
    open_.push_back(std::move(container));
    keys_.emplace_back();
    return true;
  }
  bool Close() {
    canonjson::Value done = std::move(open_.back());
    open_.pop_back();
    keys_.pop_back();
    return Put(std::move(done));
  }
  bool Put(canonjson::Value value) {
    if (open_.empty()) {
      result_ = std::move(value);
      done_ = true;
      return true;
    }
    canonjson::Value& parent = open_.back();
    if (auto* array = std::get_if<canonjson::Value::Array>(&parent.V)) {
      array->push_back(std::move(value));
    } else {
      // A repeated member name keeps its last value, as Go's decoder does.
      std::get<canonjson::Value::Object>(parent.V)[keys_.back()] = std::move(value);
    }
    return true;
  }

  std::vector<canonjson::Value> open_;
  std::vector<std::string> keys_;
  canonjson::Value result_;
  bool done_ = false;
  std::string error_;
};

}  // namespace

Result<canonjson::Value> Parse(std::string_view text) {
  Builder builder;
  bool parsed = false;
  try {
    parsed = Json::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, /*strict=*/true);
  } catch (const std::exception& ex) {
    // The parser reports through parse_error; anything thrown past it is still a bad input.
    return Fail(std::string("json: ") + ex.what());
  }
  return builder.Finish(parsed);
}

std::string_view KindName(const canonjson::Value& value) {
  switch (value.V.index()) {
    case 0:
      return "null";
    case 1:
      return "bool";
    case 2:
    case 3:
      return "number";
    case 4:
      return "string";
    case 5:
      return "array";
    case 6:
      return "object";
  }
  return "value";
}

}  // namespace ot::jsonrecord
