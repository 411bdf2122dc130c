// Deriving the JSON Schema of a record from its field list (base/jsonrecord), so that the keys
// a record is read and written with are the ones its schema shows.
//
//   struct SearchArgs { std::string Query; int MaxMatches = 0; };
//   template <> struct jsonrecord::Record<SearchArgs> {
//     static constexpr std::string_view kName = "tools.SearchArgs";
//     static constexpr auto kFields = std::tuple{
//         jsonrecord::Field("query", &SearchArgs::Query).Describe("words to look for"),
//         jsonrecord::Field("max_matches", &SearchArgs::MaxMatches, jsonrecord::kOmitEmpty)};
//   };
//   ot::Result<jsonschema::Schema> s = jsonschema::Derive<SearchArgs>();
//
// The rules, member by member: std::string "string" (its `Enum` annotation, split at commas
// without trimming, as `enum`); bool "boolean"; integers "integer", unsigned ones with minimum
// 0 and those narrower than 64 bits with their range; floats "number"; canonjson::Value any
// value ({}); std::vector<T> an array of T that also admits null; std::array<T, N> an array of
// exactly N; std::map<std::string, T> an object whose additionalProperties is T's schema, also admitting null;
// std::optional<T> the schema of T; a record an object of its members in declared order, the
// members of kEmbedded records lifted in place, `required` naming every member without
// kOmitEmpty, and no other members admitted. A `Describe` annotation is the description; one
// that is empty or begins with a word and "=" is refused. A record that holds itself, an enum
// on a member that is not text or an empty enum is an error. Pure; thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/canonjson/json.h"
#include "base/errors/error.h"
#include "base/jsonrecord/record.h"
#include "base/jsonschema/schema.h"

namespace ot::jsonschema {

namespace internal {

// The records being derived, outermost first: a record met again holds itself.
using Open = std::vector<std::string_view>;

Status CheckDescription(std::string_view key, std::string_view description);
Result<std::vector<std::string>> SplitEnum(std::string_view key, std::string_view values, bool text);
Error HoldsItself(std::string_view record);

template <class T>
Result<Schema> SchemaOf(Open& open);

template <class T>
Status AddMembers(Schema& object, Open& open) {
  Status status;
  std::apply(
      [&](const auto&... field) {
        (
            [&] {
              if (!status.ok()) return;
              using M = std::remove_cvref_t<decltype(std::declval<T>().*(field.member))>;
              if constexpr (jsonrecord::internal::Embeddable<M>) {
                if (field.options & jsonrecord::kEmbedded) {
                  status = AddMembers<typename jsonrecord::internal::EmbeddedRecord<M>::type>(object, open);
                  return;
                }
              }
              Result<Schema> member = SchemaOf<M>(open);
              if (!member.ok()) {
                status = member.error();
                return;
              }
              if (field.description) {
                status = CheckDescription(field.key, *field.description);
                if (!status.ok()) return;
                member->Description = std::string(*field.description);
              }
              if (field.enum_values) {
                Result<std::vector<std::string>> values =
                    SplitEnum(field.key, *field.enum_values, std::is_same_v<M, std::string>);
                if (!values.ok()) {
                  status = values.error();
                  return;
                }
                member->Enum = std::move(*values);
              }
              object.Properties.push_back(Property{.Name = std::string(field.key), .Value = std::move(*member)});
              if (!(field.options & jsonrecord::kOmitEmpty)) object.Required.emplace_back(field.key);
            }(),
            ...);
      },
      jsonrecord::Record<T>::kFields);
  return status;
}

template <class T>
Result<Schema> SchemaOf(Open& open) {
  using jsonrecord::internal::IsFixedArray;
  using jsonrecord::internal::IsMap;
  using jsonrecord::internal::IsOptional;
  using jsonrecord::internal::IsVector;
  Schema schema;
  if constexpr (std::is_same_v<T, std::string>) {
    schema.Types = {"string"};
  } else if constexpr (std::is_same_v<T, bool>) {
    schema.Types = {"boolean"};
  } else if constexpr (std::is_integral_v<T>) {
    schema.Types = {"integer"};
    if constexpr (std::is_unsigned_v<T>) schema.Minimum = 0;
    if constexpr (sizeof(T) < sizeof(int64_t)) {
      schema.Minimum = static_cast<int64_t>(std::numeric_limits<T>::min());
      schema.Maximum = static_cast<int64_t>(std::numeric_limits<T>::max());
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    schema.Types = {"number"};
  } else if constexpr (std::is_same_v<T, canonjson::Value>) {
    // any value
  } else if constexpr (IsVector<T>::value || IsFixedArray<T>::value) {
    OT_ASSIGN_OR_RETURN(Schema items, SchemaOf<typename T::value_type>(open));
    schema.Items = std::make_shared<const Schema>(std::move(items));
    if constexpr (IsFixedArray<T>::value) {
      schema.Types = {"array"};
      schema.MinItems = static_cast<int64_t>(std::tuple_size_v<T>);
      schema.MaxItems = static_cast<int64_t>(std::tuple_size_v<T>);
    } else {
      schema.Types = {"null", "array"};  // a list may be absent (nil) as well as empty
    }
  } else if constexpr (IsMap<T>::value) {
    OT_ASSIGN_OR_RETURN(Schema values, SchemaOf<typename T::mapped_type>(open));
    schema.Types = {"null", "object"};  // a map may be absent (nil) as well as empty
    schema.Values = std::make_shared<const Schema>(std::move(values));
  } else if constexpr (IsOptional<T>::value) {
    return SchemaOf<typename T::value_type>(open);
  } else if constexpr (jsonrecord::FieldRecord<T>) {
    const std::string_view name = jsonrecord::Record<T>::kName;
    for (std::string_view outer : open) {
      if (outer == name) return Fail(HoldsItself(name));
    }
    open.push_back(name);
    schema.Types = {"object"};
    schema.Closed = true;
    Status members = AddMembers<T>(schema, open);
    open.pop_back();
    if (!members.ok()) return Fail(members.error());
  } else {
    static_assert(sizeof(T) == 0, "no JSON Schema for this member type");
  }
  return schema;
}

}  // namespace internal

// The schema of the record T (see the file comment), or what stopped its derivation.
template <jsonrecord::FieldRecord T>
Result<Schema> Derive() {
  internal::Open open;
  return internal::SchemaOf<T>(open);
}

}  // namespace ot::jsonschema
