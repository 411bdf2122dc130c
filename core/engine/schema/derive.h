// Deriving schema nodes from the authored types' field lists (base/yaml/record.h), so that the
// scenario schema names the keys the strict loader decodes.
//
// The rules, by member type: std::string "string"; bool "boolean"; int and yaml::Int (the
// authored whole numbers, unsized) "integer"; int64_t and uint64_t "integer" with their range;
// double "number"; RawValue and a kept node anything ({}); std::optional<T> and Box<T> the node
// of T admitting null as well; std::vector<T> ["null", "array"] of T; std::map<std::string, T>
// an "object" whose additionalProperties is T's node; a record a closed "object" of its members
// in declared order (the members of a boxed part in place), `required` naming the members the
// member table does not mark optional. A type that has a definition is written as a reference
// to it ({"$ref": "#/$defs/<name>"}) everywhere but in its own definition. A record met again
// inside itself fails with "cycle detected for type <name>".
//
// Records with readers of their own are derived from the field list their reader decodes with
// (`ShapeOf`). Pure; thread-safe.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/errors/error.h"
#include "base/printfmt/printfmt.h"
#include "base/yaml/record.h"
#include "core/engine/model/authoring/authoring.h"
#include "core/engine/schema/members.h"

namespace ot::schema {

using Node = nlohmann::ordered_json;

// The shape a type is derived from: itself, or the field list (or plain type) its reader
// decodes into.
template <class T>
struct ShapeOf {
  using type = T;
};

// A policy table as its reader decodes it.
struct PolicyTableShape {
  std::map<std::string, authoring::RawProbabilityMatrix> Policies;
};

}  // namespace ot::schema

template <>
struct ot::yaml::Record<ot::schema::PolicyTableShape> {
  using T = ot::schema::PolicyTableShape;
  static constexpr std::string_view kName = "authoring.RawPolicyTable";
  static constexpr auto kFields = std::tuple{Field("policies", &T::Policies)};
};

namespace ot::schema {

template <>
struct ShapeOf<authoring::RawAction> {
  using type = authoring::ActionFields;
};
template <>
struct ShapeOf<authoring::RawPredicate> {
  using type = authoring::PredicateFields;
};
template <>
struct ShapeOf<authoring::RawSpawnField> {
  using type = authoring::SpawnFieldFields;
};
template <>
struct ShapeOf<authoring::TaxonomyDefinition> {
  using type = authoring::TaxonomyFields;
};
template <>
struct ShapeOf<authoring::RawPolicyTable> {
  using type = PolicyTableShape;
};
template <>
struct ShapeOf<authoring::RawParameters> {
  using type = std::map<std::string, authoring::RawParameter>;
};
template <>
struct ShapeOf<authoring::RawRunSeed> {
  using type = uint64_t;
};
template <class T>
  requires requires { authoring::EnvFields<T>::kFields; }
struct ShapeOf<T> {
  using type = authoring::EnvPlain<T>;
};

// The definition a type is written as a reference to; empty for none. Specialised in
// definitions.h for the 35 definitions that describe an authored type.
template <class T>
struct DefinitionOf {
  static constexpr std::string_view kName = "";
};

// The authored types that have a definition, by definition name.
#define OT_SCHEMA_DEFINITION(type, name)          \
  template <>                                      \
  struct DefinitionOf<authoring::type> {           \
    static constexpr std::string_view kName = name; \
  };
OT_SCHEMA_DEFINITION(TaxonomyDefinition, "taxonomy")
OT_SCHEMA_DEFINITION(RawTimingConfig, "timing")
OT_SCHEMA_DEFINITION(RawCatalogDef, "catalog")
OT_SCHEMA_DEFINITION(RawProbabilityMatrix, "probabilityMatrix")
OT_SCHEMA_DEFINITION(RawReferences, "references")
OT_SCHEMA_DEFINITION(RawReferenceSpec, "referenceSpec")
OT_SCHEMA_DEFINITION(RawDwell, "dwell")
OT_SCHEMA_DEFINITION(RawScheduling, "scheduling")
OT_SCHEMA_DEFINITION(RawSpawnPolicy, "spawn")
OT_SCHEMA_DEFINITION(RawCollectionSlot, "collection")
OT_SCHEMA_DEFINITION(RawFields, "fields")
OT_SCHEMA_DEFINITION(RawTaxonomyField, "taxonomyField")
OT_SCHEMA_DEFINITION(RawCatalogField, "catalogField")
OT_SCHEMA_DEFINITION(RawFamilyField, "familyField")
OT_SCHEMA_DEFINITION(RawField, "field")
OT_SCHEMA_DEFINITION(RawTimestampField, "timestampField")
OT_SCHEMA_DEFINITION(RawLocationField, "locationField")
OT_SCHEMA_DEFINITION(RawEnvironment, "environment")
OT_SCHEMA_DEFINITION(RawEnvLayer, "environmentLayer")
OT_SCHEMA_DEFINITION(RawEnvMap, "environmentMap")
OT_SCHEMA_DEFINITION(RawEnvNodes, "environmentNodes")
OT_SCHEMA_DEFINITION(RawEnvEdges, "environmentEdges")
OT_SCHEMA_DEFINITION(RawEnvEdgeAttr, "environmentEdgeAttribute")
OT_SCHEMA_DEFINITION(RawEnvRule, "environmentRule")
OT_SCHEMA_DEFINITION(RawAssetSpec, "asset")
OT_SCHEMA_DEFINITION(RawStateMachine, "stateMachine")
OT_SCHEMA_DEFINITION(RawState, "state")
OT_SCHEMA_DEFINITION(RawEvent, "event")
OT_SCHEMA_DEFINITION(RawCondition, "condition")
OT_SCHEMA_DEFINITION(RawAction, "action")
OT_SCHEMA_DEFINITION(RawHandler, "handler")
OT_SCHEMA_DEFINITION(RawMessagesAccepted, "messageHandlers")
OT_SCHEMA_DEFINITION(RawPolicyTable, "policyTable")
OT_SCHEMA_DEFINITION(Metadata, "metadata")
OT_SCHEMA_DEFINITION(RawParameter, "parameter")
#undef OT_SCHEMA_DEFINITION

namespace internal {

template <class T>
struct IsStringMap : std::false_type {};
template <class V, class C, class A>
struct IsStringMap<std::map<std::string, V, C, A>> : std::true_type {};
template <class T>
struct IsAnyMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsAnyMap<std::map<K, V, C, A>> : std::true_type {};

// What a derivation carries: the definition being expanded, and the records open around the
// member being derived.
struct Walk {
  std::string_view self;
  std::vector<std::string_view> open;
};

Node Reference(std::string_view definition);
// The node admitting null as well (rule for optional values).
Node Nullable(Node node);
Node ClosedObject();
// The member table's row for `record`.`key`, or an error naming both.
Result<const MemberRow*> RowOf(std::string_view record, std::string_view key);

template <class T>
Result<Node> Derive(Walk& walk);

template <class C, class M>
Status AddMember(Node& object, std::string_view record, std::string_view key, Walk& walk) {
  OT_ASSIGN_OR_RETURN(Node member, Derive<M>(walk));
  OT_ASSIGN_OR_RETURN(const MemberRow* row, RowOf(record, key));
  if (!row->Description.empty()) member["description"] = std::string(row->Description);
  object["properties"][std::string(key)] = std::move(member);
  if (!row->Optional) object["required"].push_back(std::string(key));
  return {};
}

template <class R>
Status AddMembers(Node& object, Walk& walk) {
  const std::string_view record = yaml::Record<R>::kName;
  Status status;
  std::apply(
      [&](const auto&... field) {
        (
            [&] {
              if (!status.ok()) return;
              using F = std::remove_cvref_t<decltype(field)>;
              if constexpr (requires { field.part; }) {
                using P = typename std::remove_cvref_t<decltype(*(std::declval<R>().*(field.part)))>;
                using M = std::remove_cvref_t<decltype(std::declval<P>().*(field.member))>;
                status = AddMember<R, M>(object, record, field.key, walk);
              } else {
                using M = std::remove_cvref_t<decltype(std::declval<R>().*(field.member))>;
                status = AddMember<R, M>(object, record, field.key, walk);
              }
              (void)sizeof(F);
            }(),
            ...);
      },
      yaml::Record<R>::kFields);
  return status;
}

template <class T>
Result<Node> Derive(Walk& walk) {
  using yaml::internal::IsOptional;
  using yaml::internal::IsVector;
  if constexpr (!DefinitionOf<T>::kName.empty()) {
    if (DefinitionOf<T>::kName != walk.self) return Reference(DefinitionOf<T>::kName);
  }
  using S = typename ShapeOf<T>::type;
  if constexpr (!std::is_same_v<S, T>) {
    return Derive<S>(walk);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return Node{{"type", "string"}};
  } else if constexpr (std::is_same_v<T, bool>) {
    return Node{{"type", "boolean"}};
  } else if constexpr (std::is_same_v<T, int> || std::is_same_v<T, yaml::Int>) {
    return Node{{"type", "integer"}};
  } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>) {
    return Node{{"type", "integer"},
                {"minimum", std::numeric_limits<T>::min()},
                {"maximum", std::numeric_limits<T>::max()}};
  } else if constexpr (std::is_same_v<T, double>) {
    return Node{{"type", "number"}};
  } else if constexpr (std::is_same_v<T, authoring::RawValue> || std::is_same_v<T, const yaml::Node*>) {
    return Node::object();
  } else if constexpr (IsOptional<T>::value) {
    OT_ASSIGN_OR_RETURN(Node inner, Derive<typename T::value_type>(walk));
    return Nullable(std::move(inner));
  } else if constexpr (IsVector<T>::value) {
    OT_ASSIGN_OR_RETURN(Node items, Derive<typename T::value_type>(walk));
    return Node{{"type", {"null", "array"}}, {"items", std::move(items)}};
  } else if constexpr (IsStringMap<T>::value) {
    OT_ASSIGN_OR_RETURN(Node values, Derive<typename T::mapped_type>(walk));
    return Node{{"type", "object"}, {"additionalProperties", std::move(values)}};
  } else if constexpr (IsAnyMap<T>::value) {
    return Fail(Error::New("unsupported map key type"));
  } else if constexpr (yaml::FieldRecord<T>) {
    const std::string_view name = yaml::Record<T>::kName;
    for (std::string_view outer : walk.open) {
      if (outer == name) return Fail(printfmt::Errorf("cycle detected for type %s", name));
    }
    walk.open.push_back(name);
    Node object = ClosedObject();
    Status members = AddMembers<T>(object, walk);
    walk.open.pop_back();
    OT_RETURN_IF_ERROR(members);
    return object;
  } else if constexpr (!DefinitionOf<T>::kName.empty()) {
    // A hand-written definition's type: only ever written as a reference.
    return Fail(printfmt::Errorf("definition %s is written by hand, not derived", DefinitionOf<T>::kName));
  } else {
    static_assert(sizeof(T) == 0, "no schema rule for this authored member type");
  }
}

}  // namespace internal

// The node of T, expanding T itself even when T has a definition (`self` names it).
template <class T>
Result<Node> DeriveDefinition(std::string_view self) {
  internal::Walk walk{.self = self, .open = {}};
  return internal::Derive<T>(walk);
}

}  // namespace ot::schema
