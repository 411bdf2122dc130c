// How a C++ type declares its YAML shape, and the Go-style names messages print for types.
//
// A record lists its fields once, with the Go-style qualified name that messages print:
//
//   template <> struct ot::yaml::Record<authoring::RawTimingConfig> {
//     static constexpr std::string_view kName = "authoring.RawTimingConfig";
//     static constexpr auto kFields = std::tuple{
//         Field("turn_duration", &authoring::RawTimingConfig::turn_duration),
//         Field("start_time", &authoring::RawTimingConfig::start_time)};
//   };
//
// A type with a shape of its own gives a reader instead of fields. The reader gets the node
// (aliases already followed, never a null scalar) and returns either a TypeErrors error (its
// lines join the decode's other type errors and decoding carries on) or any other error (which
// aborts the whole decode and is returned unchanged):
//
//   template <> struct ot::yaml::Record<authoring::RawEffects> {
//     static constexpr std::string_view kName = "authoring.RawEffects";
//     static ot::Status Read(const ot::yaml::Node& node, authoring::RawEffects& out);
//   };
//
// Member types: std::string, bool, int, int64_t, uint64_t, double, std::optional<T>, Box<T>,
// std::vector<T>, std::map<std::string, T>, records, and `const Node*` (the node kept as is,
// of any kind, for a later pass; it points into the Document that was decoded).
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/errors/error.h"
#include "base/yaml/node.h"

namespace ot::yaml {

// Specialize for each record type (see the file comment).
template <class T>
struct Record;

// One field of a record: its YAML key and the member it decodes into.
template <class C, class M>
struct Field {
  constexpr Field(std::string_view key_in, M C::*member_in) : key(key_in), member(member_in) {}
  std::string_view key;
  M C::*member;
};

template <class T>
concept FieldRecord = requires {
  { Record<T>::kName } -> std::convertible_to<std::string_view>;
  Record<T>::kFields;
};

template <class T>
concept ReaderRecord = requires(const Node& node, T& out) {
  { Record<T>::kName } -> std::convertible_to<std::string_view>;
  { Record<T>::Read(node, out) } -> std::same_as<Status>;
};

// A record whose lists keep a null item as an empty record (`static constexpr bool
// kNullItemsKept = true;` in its Record); in other lists of records a null item is dropped.
template <class T>
concept NullItemsKept = requires {
  requires Record<T>::kNullItemsKept;
};

// A rarely-present part of a record held by pointer, so that a record without it stays narrow
// (an optional holds its whole value inline). It decodes and is named as an optional ("*T"),
// copies deeply and compares by value.
template <class T>
class Box {
 public:
  using value_type = T;

  Box() = default;
  Box(const Box& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;

  // Replaces the part with a default one and returns it.
  T& emplace() {
    value_ = std::make_unique<T>();
    return *value_;
  }
  bool has_value() const { return value_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  // The part; it must be present.
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return value_.get(); }
  const T* operator->() const { return value_.get(); }

  friend bool operator==(const Box& a, const Box& b) {
    return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
  }

 private:
  std::unique_ptr<T> value_;
};

// A field whose member lives in a boxed part of the record (`Box<P> C::*part`, then `M P::*member`):
// the decode makes the part when it reaches the key, and drops it again when every member of the
// part is still at its default, so a record given none of the part's keys keeps no part.
template <class C, class P, class M>
struct PartField {
  constexpr PartField(std::string_view key_in, Box<P> C::*part_in, M P::*member_in)
      : key(key_in), part(part_in), member(member_in) {}
  std::string_view key;
  Box<P> C::*part;
  M P::*member;
};

namespace internal {
// Whether the member decodes as an optional: absent or null leaves it empty.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsOptional<Box<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class T, class C, class A>
struct IsStringMap<std::map<std::string, T, C, A>> : std::true_type {};
template <class T>
inline constexpr bool kAlwaysFalse = false;
}  // namespace internal

// Go's int, 64 bits wide where Go runs: reads every int64 value and is named "int" in messages,
// as Go names the int fields of records (C++ int, 32 bits, refuses 3000000000). Use it for an
// authored whole number whose range the consuming rule judges. Converts to and from int64_t.
struct Int {
  int64_t value = 0;
  constexpr Int() = default;
  constexpr Int(int64_t v) : value(v) {}                // NOLINT(google-explicit-constructor): a number like any other
  constexpr operator int64_t() const { return value; }  // NOLINT(google-explicit-constructor)
};

// The name Go prints for the type: "string", "bool", "int" (int and yaml::Int), "int64", "uint64", "float64",
// "*T" for optional<T> and Box<T>, "[]T", "map[string]T", "yaml.Node", or the record's kName.
template <class T>
std::string TypeName() {
  if constexpr (std::is_same_v<T, std::string>)
    return "string";
  else if constexpr (std::is_same_v<T, bool>)
    return "bool";
  else if constexpr (std::is_same_v<T, int> || std::is_same_v<T, Int>)
    return "int";
  else if constexpr (std::is_same_v<T, int64_t>)
    return "int64";
  else if constexpr (std::is_same_v<T, uint64_t>)
    return "uint64";
  else if constexpr (std::is_same_v<T, double>)
    return "float64";
  else if constexpr (std::is_same_v<T, const Node*>)
    return "yaml.Node";
  else if constexpr (internal::IsOptional<T>::value)
    return "*" + TypeName<typename T::value_type>();
  else if constexpr (internal::IsVector<T>::value)
    return "[]" + TypeName<typename T::value_type>();
  else if constexpr (internal::IsStringMap<T>::value)
    return "map[string]" + TypeName<typename T::mapped_type>();
  else if constexpr (FieldRecord<T> || ReaderRecord<T>)
    return std::string(Record<T>::kName);
  else
    static_assert(internal::kAlwaysFalse<T>, "no YAML shape for this type: declare a yaml::Record<T>");
}

}  // namespace ot::yaml
