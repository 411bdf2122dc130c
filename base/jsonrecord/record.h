// JSON records described once: one field list per record serves writing and reading.
//
//   struct Plan { std::string Name; int64_t Seed = 0; std::vector<std::string> Tags; };
//   template <> struct ot::jsonrecord::Record<Plan> {
//     static constexpr std::string_view kName = "models.Plan";
//     static constexpr auto kFields = std::tuple{
//         jsonrecord::Field("name", &Plan::Name),
//         jsonrecord::Field("seed", &Plan::Seed, jsonrecord::kOmitEmpty),
//         jsonrecord::Field("tags", &Plan::Tags, jsonrecord::kOmitEmpty)};
//   };
//   ot::Result<std::string> text = jsonrecord::Marshal(plan);   // {"name":"x","seed":3}
//   ot::Status s = jsonrecord::Unmarshal(R"({"name":"y"})", plan);
//
// A field may carry annotations that other readers of the field list use (a JSON Schema
// derived from it, a tool that binds a member to its run): `.Describe(text)`, `.Enum("a,b")`
// and `.Tooling(word)`. A field marked kEmbedded holds a record (or an optional record) whose
// members are lifted into the outer object, as Go does with an embedded struct: written
// inline (an absent optional writes none of them) and read from the same object.
//
// Writing follows Go's encoding/json: fields in the listed order, a field marked kOmitEmpty
// left out when it holds its zero value (for a type with `bool IsZero() const`, when that says so), map keys sorted,
// texts escaped as `canonjson` escapes them ('<', '>', '&' included; invalid UTF-8 as U+FFFD), floats in their shortest
// form, a member marked kBase64 (bytes held in a std::string) as standard Base64 with padding, empty lists as [] and
// empty maps as {}.
//
// Reading takes outside input (see Parse for what the text must be) and is strict where Go's
// decoder is: a member of the wrong JSON kind fails with its path and what it wants ("seed: want
// an integer, got a string"; "entities.seed" for a member of a member), an integer member
// refuses 1.5 or 1e2, bad Base64 fails ("blob: want Base64 text"). Members are matched by exact
// key, else without regard to ASCII case; unknown members are ignored; null leaves a member at
// its zero value. With Members::kStrict (the tool-argument reader) keys match exactly and an
// unknown member fails ("json: unknown field \"x\""), in nested records too. On failure the
// destination is left as it was.
//
// Member types: std::string, bool, int64_t, int, double, canonjson::Value (any JSON value;
// numbers read as floats, as Go's `any` holds them), std::vector<T>, std::array<T, N> (read as
// Go reads a fixed array: extra elements dropped, missing ones zero), std::map<std::string, T>,
// std::optional<T>, other records, and types with `Result<std::string> MarshalJSON() const`
// and `Status UnmarshalJSON(std::string_view)`. Pure functions; thread-safe.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/canonjson/json.h"
#include "base/errors/error.h"
#include "base/jsonrecord/parse.h"

namespace ot::jsonrecord {

// Field options, combined with |.
inline constexpr unsigned kOmitEmpty = 1;
inline constexpr unsigned kBase64 = 2;
inline constexpr unsigned kEmbedded = 4;  // the member's own record members are lifted (key unused)

template <class C, class M>
struct Field {
  constexpr Field(std::string_view key_in, M C::*member_in, unsigned options_in = 0)
      : key(key_in), member(member_in), options(options_in) {}

  // The member's description in a derived schema.
  constexpr Field Describe(std::string_view text) const {
    Field f = *this;
    f.description = text;
    return f;
  }
  // The values a text member admits, separated by commas (kept as written, blanks included).
  constexpr Field Enum(std::string_view values) const {
    Field f = *this;
    f.enum_values = values;
    return f;
  }
  // The binding word of a tool argument ("lab", "workbench" or "scenario").
  constexpr Field Tooling(std::string_view word) const {
    Field f = *this;
    f.tooling = word;
    return f;
  }

  std::string_view key;
  M C::*member;
  unsigned options;
  std::optional<std::string_view> description{};
  std::optional<std::string_view> enum_values{};
  std::optional<std::string_view> tooling{};
};

// How a reader treats members: Go's default (keys without ASCII case, unknown ones ignored) or
// strictly (exact keys, unknown ones refused).
enum class Members { kLenient, kStrict };

// Specialize for each record type (see the file comment).
template <class T>
struct Record;

template <class T>
concept FieldRecord = requires {
  { Record<T>::kName } -> std::convertible_to<std::string_view>;
  Record<T>::kFields;
};

template <class T>
concept Marshaler = requires(const T& t, T& m, std::string_view json) {
  { t.MarshalJSON() } -> std::same_as<Result<std::string>>;
  { m.UnmarshalJSON(json) } -> std::same_as<Status>;
};

// A decoded value as an error names it: "null", "true", "the number 1.5", "a string", "a list",
// "an object".
std::string Described(const canonjson::Value& value);
// The error of a member that is not what it should be, in the product's words:
// "turns: want an integer, got a string". `got` describes what came (Described of it); without
// a member or `got` the message leaves that part out.
Error WantError(std::string_view member, std::string_view wanted, std::string_view got = {});

namespace internal {

// Shared leaves, written once in record.cpp.
Status AppendString(std::string_view text, std::string& out);
Status AppendFloat(double value, std::string& out);
Status AppendAny(const canonjson::Value& value, std::string& out);
void AppendBase64(std::string_view bytes, std::string& out);
std::optional<std::string> DecodeBase64(std::string_view text);
canonjson::Value AnyFromParsed(canonjson::Value value);
Result<std::string> Reencode(const canonjson::Value& value);
Error TypeError(const canonjson::Value& value, std::string_view path, std::string_view wanted);
Error Base64Error(std::string_view path);
const canonjson::Value* FindMember(const canonjson::Value::Object& object, std::string_view key, Members members);

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class T>
struct IsMap<std::map<std::string, T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsFixedArray : std::false_type {};
template <class T, size_t N>
struct IsFixedArray<std::array<T, N>> : std::true_type {};

// The record a kEmbedded member lifts: the member's type, or the type an optional holds.
template <class M>
struct EmbeddedRecord {
  using type = M;
};
template <class M>
struct EmbeddedRecord<std::optional<M>> {
  using type = M;
};

Error UnknownFieldError(std::string_view key);

// A member type that kEmbedded may mark: a record, or an optional record. The flag is read at
// run time, so only such members compile the lifting code.
template <class M>
concept Embeddable = FieldRecord<typename EmbeddedRecord<M>::type>;

// What a member of type T wants, in the words its decoding errors use ("an integer").
template <class T>
std::string Wanted(unsigned options = 0) {
  if constexpr (std::is_same_v<T, std::string>) {
    return (options & kBase64) ? "Base64 text" : "a string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "true or false";
  } else if constexpr (std::is_integral_v<T>) {
    return "an integer";
  } else if constexpr (std::is_floating_point_v<T>) {
    return "a number";
  } else if constexpr (std::is_same_v<T, canonjson::Value>) {
    return "any value";
  } else if constexpr (IsVector<T>::value) {
    return "a list";
  } else if constexpr (IsFixedArray<T>::value) {
    return "a list";
  } else if constexpr (IsMap<T>::value || FieldRecord<T>) {
    return "an object";
  } else if constexpr (IsOptional<T>::value) {
    return Wanted<typename T::value_type>(options);
  } else {
    return "a value";
  }
}

template <class T>
bool IsEmpty(const T& value) {
  if constexpr (std::is_same_v<T, std::string> || IsVector<T>::value || IsMap<T>::value) {
    return value.empty();
  } else if constexpr (std::is_same_v<T, bool>) {
    return !value;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return value == T{};
  } else if constexpr (std::is_same_v<T, canonjson::Value>) {
    return std::holds_alternative<std::monostate>(value.V);
  } else if constexpr (IsOptional<T>::value) {
    return !value.has_value();
  } else if constexpr (requires {
                         { value.IsZero() } -> std::same_as<bool>;
                       }) {
    return value.IsZero();  // a value type that says when it holds nothing (a zero id, empty raw JSON)
  } else {
    return false;  // records and other structs are never empty, as in Go
  }
}

template <class T>
Status Encode(const T& value, unsigned options, std::string& out);

// Appends the record's members (without braces), lifting embedded records.
template <class T>
Status EncodeMembers(const T& record, bool& first, std::string& out) {
  Status status;
  std::apply(
      [&](const auto&... field) {
        (
            [&] {
              if (!status.ok()) return;
              const auto& member = record.*(field.member);
              using M = std::remove_cvref_t<decltype(member)>;
              if constexpr (Embeddable<M>) {
                if (field.options & kEmbedded) {
                  if constexpr (IsOptional<M>::value) {
                    if (member.has_value()) status = EncodeMembers(*member, first, out);
                  } else {
                    status = EncodeMembers(member, first, out);
                  }
                  return;
                }
              }
              if ((field.options & kOmitEmpty) && IsEmpty(member)) return;
              if (!first) out.push_back(',');
              first = false;
              status = AppendString(field.key, out);
              if (!status.ok()) return;
              out.push_back(':');
              status = Encode(member, field.options, out);
            }(),
            ...);
      },
      Record<T>::kFields);
  return status;
}

template <class T>
Status EncodeRecord(const T& record, std::string& out) {
  out.push_back('{');
  bool first = true;
  Status status = EncodeMembers(record, first, out);
  out.push_back('}');
  return status;
}

template <class T>
Status Encode(const T& value, unsigned options, std::string& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (options & kBase64) {
      AppendBase64(value, out);
      return {};
    }
    return AppendString(value, out);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
    return {};
  } else if constexpr (std::is_integral_v<T>) {
    out += std::to_string(value);
    return {};
  } else if constexpr (std::is_floating_point_v<T>) {
    return AppendFloat(static_cast<double>(value), out);
  } else if constexpr (std::is_same_v<T, canonjson::Value>) {
    return AppendAny(value, out);
  } else if constexpr (IsVector<T>::value || IsFixedArray<T>::value) {
    out.push_back('[');
    for (size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out.push_back(',');
      if (Status s = Encode(value[i], options, out); !s.ok()) return s;
    }
    out.push_back(']');
    return {};
  } else if constexpr (IsMap<T>::value) {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, item] : value) {  // std::map: keys in byte order, as Go sorts them
      if (!first) out.push_back(',');
      first = false;
      if (Status s = AppendString(key, out); !s.ok()) return s;
      out.push_back(':');
      if (Status s = Encode(item, options, out); !s.ok()) return s;
    }
    out.push_back('}');
    return {};
  } else if constexpr (IsOptional<T>::value) {
    if (!value.has_value()) {
      out += "null";
      return {};
    }
    return Encode(*value, options, out);
  } else if constexpr (FieldRecord<T>) {
    return EncodeRecord(value, out);
  } else if constexpr (Marshaler<T>) {
    Result<std::string> text = value.MarshalJSON();
    if (!text.ok()) return text.error();
    out += *text;
    return {};
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this member type");
  }
}

template <class T>
Status Decode(const canonjson::Value& value, unsigned options, const std::string& path, Members members, T& out);

// Whether any member key of the record (embedded ones included) is in the object.
template <class T>
bool AnyMemberPresent(const canonjson::Value::Object& object, Members members) {
  bool present = false;
  std::apply(
      [&](const auto&... field) {
        (
            [&] {
              using M = std::remove_cvref_t<decltype(std::declval<T>().*(field.member))>;
              if (present) return;
              if constexpr (Embeddable<M>) {
                if (field.options & kEmbedded) {
                  present = AnyMemberPresent<typename EmbeddedRecord<M>::type>(object, members);
                  return;
                }
              }
              present = FindMember(object, field.key, members) != nullptr;
            }(),
            ...);
      },
      Record<T>::kFields);
  return present;
}

// Whether `key` names a member of the record (embedded ones included).
template <class T>
bool HasMemberKey(std::string_view key) {
  bool found = false;
  std::apply(
      [&](const auto&... field) {
        (
            [&] {
              using M = std::remove_cvref_t<decltype(std::declval<T>().*(field.member))>;
              if (found) return;
              if constexpr (Embeddable<M>) {
                if (field.options & kEmbedded) {
                  found = HasMemberKey<typename EmbeddedRecord<M>::type>(key);
                  return;
                }
              }
              found = field.key == key;
            }(),
            ...);
      },
      Record<T>::kFields);
  return found;
}

// Reads the record's members from the object; `path` names the outer record in errors.
template <class T>
Status DecodeMembers(const canonjson::Value::Object& object, const std::string& path, Members members, T& out) {
  Status status;
  std::apply(
      [&](const auto&... field) {
        (
            [&] {
              if (!status.ok()) return;
              auto& member = out.*(field.member);
              using M = std::remove_cvref_t<decltype(member)>;
              if constexpr (Embeddable<M>) {
                if (field.options & kEmbedded) {
                  if constexpr (IsOptional<M>::value) {
                    using Inner = typename M::value_type;
                    if (!AnyMemberPresent<Inner>(object, members)) return;
                    Inner inner = member.value_or(Inner{});
                    status = DecodeMembers(object, path, members, inner);
                    if (status.ok()) member = std::move(inner);
                  } else {
                    status = DecodeMembers(object, path, members, member);
                  }
                  return;
                }
              }
              const canonjson::Value* found = FindMember(object, field.key, members);
              if (found == nullptr) return;
              const std::string member_path = path.empty() ? std::string(field.key) : path + "." + std::string(field.key);
              status = Decode(*found, field.options, member_path, members, member);
            }(),
            ...);
      },
      Record<T>::kFields);
  return status;
}

template <class T>
Status DecodeRecord(const canonjson::Value& value, const std::string& path, Members members, T& out) {
  const auto* object = std::get_if<canonjson::Value::Object>(&value.V);
  if (object == nullptr) return TypeError(value, path, Wanted<T>());
  if (members == Members::kStrict) {
    for (const auto& [key, item] : *object) {
      if (!HasMemberKey<T>(key)) return UnknownFieldError(key);
    }
  }
  return DecodeMembers(*object, path, members, out);
}

template <class T>
Status Decode(const canonjson::Value& value, unsigned options, const std::string& path, Members members, T& out) {
  const bool is_null = std::holds_alternative<std::monostate>(value.V);
  if constexpr (std::is_same_v<T, std::string>) {
    if (is_null) return {};
    const auto* text = std::get_if<std::string>(&value.V);
    if (text == nullptr) return TypeError(value, path, Wanted<T>(options));
    if (options & kBase64) {
      std::optional<std::string> bytes = DecodeBase64(*text);
      if (!bytes) return Base64Error(path);
      out = std::move(*bytes);
    } else {
      out = *text;
    }
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    if (is_null) return {};
    const auto* b = std::get_if<bool>(&value.V);
    if (b == nullptr) return TypeError(value, path, Wanted<T>());
    out = *b;
    return {};
  } else if constexpr (std::is_integral_v<T>) {
    if (is_null) return {};
    // Only an integer literal reads into an integer: 1.5, 1e2 and 1.0 are refused, as Go does.
    const auto* i = std::get_if<int64_t>(&value.V);
    if (i == nullptr || !std::in_range<T>(*i)) {
      return TypeError(value, path, Wanted<T>());
    }
    out = static_cast<T>(*i);
    return {};
  } else if constexpr (std::is_floating_point_v<T>) {
    if (is_null) return {};
    if (const auto* i = std::get_if<int64_t>(&value.V)) {
      out = static_cast<T>(*i);
    } else if (const auto* d = std::get_if<double>(&value.V)) {
      out = static_cast<T>(*d);
    } else {
      return TypeError(value, path, Wanted<T>());
    }
    return {};
  } else if constexpr (std::is_same_v<T, canonjson::Value>) {
    out = AnyFromParsed(value);
    return {};
  } else if constexpr (IsVector<T>::value) {
    if (is_null) {
      out.clear();
      return {};
    }
    const auto* array = std::get_if<canonjson::Value::Array>(&value.V);
    if (array == nullptr) return TypeError(value, path, Wanted<T>(options));
    T items;
    items.reserve(array->size());
    for (const canonjson::Value& element : *array) {
      typename T::value_type item{};
      if (Status s = Decode(element, options, path, members, item); !s.ok()) return s;
      items.push_back(std::move(item));
    }
    out = std::move(items);
    return {};
  } else if constexpr (IsFixedArray<T>::value) {
    if (is_null) return {};
    const auto* array = std::get_if<canonjson::Value::Array>(&value.V);
    if (array == nullptr) return TypeError(value, path, Wanted<T>(options));
    T items{};
    for (size_t i = 0; i < items.size() && i < array->size(); ++i) {
      if (Status s = Decode((*array)[i], options, path, members, items[i]); !s.ok()) return s;
    }
    out = std::move(items);
    return {};
  } else if constexpr (IsMap<T>::value) {
    if (is_null) {
      out.clear();
      return {};
    }
    const auto* object = std::get_if<canonjson::Value::Object>(&value.V);
    if (object == nullptr) return TypeError(value, path, Wanted<T>(options));
    T items;
    for (const auto& [key, element] : *object) {
      typename T::mapped_type item{};
      if (Status s = Decode(element, options, path, members, item); !s.ok()) return s;
      items.emplace(key, std::move(item));
    }
    out = std::move(items);
    return {};
  } else if constexpr (IsOptional<T>::value) {
    if (is_null) {
      out.reset();
      return {};
    }
    typename T::value_type item{};
    if (Status s = Decode(value, options, path, members, item); !s.ok()) return s;
    out = std::move(item);
    return {};
  } else if constexpr (FieldRecord<T>) {
    if (is_null) return {};
    return DecodeRecord(value, path, members, out);
  } else if constexpr (Marshaler<T>) {
    Result<std::string> text = Reencode(value);
    if (!text.ok()) return text.error();
    return out.UnmarshalJSON(*text);
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this member type");
  }
}

}  // namespace internal

// What a field says of itself, for readers of the field list other than the codec.
struct FieldView {
  std::string_view key;
  unsigned options = 0;
  std::optional<std::string_view> description;
  std::optional<std::string_view> enum_values;
  std::optional<std::string_view> tooling;
  bool text = false;  // the member is a std::string
};

// Calls `visit(FieldView)` for each field of the record in order, the fields of embedded
// records (optional ones included) lifted in their place; the embedded fields themselves are
// not visited.
template <FieldRecord T, class F>
void ForEachField(F&& visit) {
  const auto fields = [&](auto& self, auto* record) -> void {
    using R = std::remove_pointer_t<decltype(record)>;
    std::apply(
        [&](const auto&... field) {
          (
              [&] {
                using M = std::remove_cvref_t<decltype(std::declval<R&>().*(field.member))>;
                if constexpr (internal::Embeddable<M>) {
                  if (field.options & kEmbedded) {
                    self(self, static_cast<typename internal::EmbeddedRecord<M>::type*>(nullptr));
                    return;
                  }
                }
                visit(FieldView{.key = field.key,
                                .options = field.options,
                                .description = field.description,
                                .enum_values = field.enum_values,
                                .tooling = field.tooling,
                                .text = std::is_same_v<M, std::string>});
              }(),
              ...);
        },
        Record<R>::kFields);
  };
  fields(fields, static_cast<T*>(nullptr));
}

// The JSON text of `value` (a record, or any member type above).
template <class T>
Result<std::string> Marshal(const T& value) {
  std::string out;
  if (Status s = internal::Encode(value, 0, out); !s.ok()) return Fail(s.error());
  return out;
}

// Reads an already parsed value into `out`; `out` is left as it was on failure.
template <class T>
Status FromValue(const canonjson::Value& value, T& out, Members members = Members::kLenient) {
  T decoded = out;
  OT_RETURN_IF_ERROR(internal::Decode(value, 0, std::string(), members, decoded));
  out = std::move(decoded);
  return {};
}

// Reads `text` into `out`; `out` is left as it was on failure.
template <class T>
Status Unmarshal(std::string_view text, T& out, Members members = Members::kLenient) {
  const Result<canonjson::Value> parsed = Parse(text);
  if (!parsed.ok()) return parsed.error();
  return FromValue(*parsed, out, members);
}

}  // namespace ot::jsonrecord
