// The values a template reads: absent, truth values, integers, floats, texts, lists, maps and
// opaque objects that print as a text of their own.
//
//   tmpl::Value::Map row{{"name", "Ada"}, {"age", int64_t{36}}};
//   Value data{std::move(row)};            // lists and maps are shared, so copies are cheap
//   Print(data.map().at("age"));           // "36"
//
// A Value is immutable once built; copies share their lists, maps and objects, so one data tree
// may be read by many executions on many threads at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ot::tmpl {

// A value the engine does not look into: it prints as String() and is truthy. Documents use it
// for pictures, which print as their URL.
class Object {
 public:
  virtual ~Object() = default;
  virtual std::string String() const = 0;
  // The name shown in messages ("docgen.ImageURL").
  virtual std::string TypeName() const = 0;
};

class Value {
 public:
  using List = std::vector<Value>;
  using Map = std::map<std::string, Value, std::less<>>;
  enum class Kind { kAbsent, kBool, kInt, kFloat, kString, kList, kMap, kObject };

  Value() = default;
  Value(bool b) : v_(b) {}
  Value(int i) : v_(int64_t{i}) {}
  Value(int64_t i) : v_(i) {}
  Value(double f) : v_(f) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(List list) : v_(std::make_shared<const List>(std::move(list))) {}
  Value(Map map) : v_(std::make_shared<const Map>(std::move(map))) {}
  Value(std::shared_ptr<const Map> map) : v_(std::move(map)) {}
  Value(std::shared_ptr<const Object> object) : v_(std::move(object)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool absent() const { return kind() == Kind::kAbsent; }
  // Accessors; each requires the matching kind.
  bool bool_value() const { return std::get<bool>(v_); }
  int64_t int_value() const { return std::get<int64_t>(v_); }
  double float_value() const { return std::get<double>(v_); }
  const std::string& string_value() const { return std::get<std::string>(v_); }
  const List& list() const { return *std::get<std::shared_ptr<const List>>(v_); }
  const Map& map() const { return *std::get<std::shared_ptr<const Map>>(v_); }
  const Object& object() const { return *std::get<std::shared_ptr<const Object>>(v_); }
  const std::shared_ptr<const Object>& object_ptr() const { return std::get<std::shared_ptr<const Object>>(v_); }

 private:
  std::variant<std::monostate, bool, int64_t, double, std::string, std::shared_ptr<const List>,
               std::shared_ptr<const Map>, std::shared_ptr<const Object>>
      v_;
};

// The text an action writes for a value: absent is the empty text (never "<no value>"), floats
// in Go's shortest %v form, lists as "[a b]", maps as "map[k:v]" in key order, objects as their
// String().
std::string Print(const Value& value);
void AppendPrint(const Value& value, std::string& out);

// Go's truth: false, 0, 0.0, "", an empty list or map and the absent value are false.
bool Truth(const Value& value);

// The Go-style type name messages show ("string", "int", "float64", "bool", "[]interface {}",
// "map[string]interface {}", "<nil>" for absent, or an object's TypeName()).
std::string TypeName(const Value& value);

}  // namespace ot::tmpl
