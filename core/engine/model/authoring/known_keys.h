// The keys each block with a reader of its own accepts, and the label its messages carry.
//
// A block reader checks its node against its set before decoding it:
//
//   OT_RETURN_IF_ERROR(yaml::CheckKnownFields(node, kActionLabel, kActionKeys));
//   // an unknown key reads: line 12: action: unknown field "colour"
//
// Each set lists its keys in the order the block declares them.
#pragma once

#include <array>
#include <string_view>

namespace ot::authoring {

// A taxonomy definition under `taxonomy`.
inline constexpr std::string_view kTaxonomyLabel = "taxonomy";
inline constexpr auto kTaxonomyKeys = std::to_array<std::string_view>(
    {"dependency", "type", "distribution", "nested_distributions", "weights", "lookups", "options"});

// A dwell written as a mapping.
inline constexpr std::string_view kDwellLabel = "dwell";
inline constexpr auto kDwellKeys =
    std::to_array<std::string_view>({"dist", "value", "min", "max", "mean", "stddev", "value_expr", "min_expr",
                                     "max_expr", "mean_expr", "stddev_expr"});

// A reference slot written as a mapping.
inline constexpr std::string_view kReferenceLabel = "reference";
inline constexpr auto kReferenceKeys = std::to_array<std::string_view>({"name", "entity"});

// A `where` predicate.
inline constexpr std::string_view kWhereLabel = "where";
inline constexpr auto kWhereKeys = std::to_array<std::string_view>({"field", "expr", "operator", "value"});

// One field value of a `new_entity` action.
inline constexpr std::string_view kFieldValueLabel = "fields";
inline constexpr auto kFieldValueKeys = std::to_array<std::string_view>({"from", "expr"});

// An action.
inline constexpr std::string_view kActionLabel = "action";
inline constexpr auto kActionKeys = std::to_array<std::string_view>({"type",
                                                                     "state",
                                                                     "field",
                                                                     "operator",
                                                                     "value",
                                                                     "expr",
                                                                     "entity",
                                                                     "reference",
                                                                     "match_field",
                                                                     "match_state",
                                                                     "source",
                                                                     "target",
                                                                     "message",
                                                                     "payload",
                                                                     "value_from_payload",
                                                                     "value_from_sender",
                                                                     "delay",
                                                                     "apply",
                                                                     "visibility",
                                                                     "bind",
                                                                     "collection",
                                                                     "child_field",
                                                                     "over",
                                                                     "where",
                                                                     "fields",
                                                                     "dwell",
                                                                     "references",
                                                                     "frame",
                                                                     "at",
                                                                     "to",
                                                                     "direction",
                                                                     "leave"});

// A reference spec.
inline constexpr std::string_view kReferenceSpecLabel = "reference spec";
inline constexpr auto kReferenceSpecKeys =
    std::to_array<std::string_view>({"source", "entity", "match_field", "match_state", "bound"});

// A catalog written as a mapping.
inline constexpr std::string_view kCatalogLabel = "catalog";
inline constexpr auto kCatalogKeys = std::to_array<std::string_view>({"file"});

// A policy table under `policy_tables`.
inline constexpr std::string_view kPolicyTableLabel = "policy_table";
inline constexpr auto kPolicyTableKeys = std::to_array<std::string_view>({"policies"});

// The `environment` block.
inline constexpr std::string_view kEnvironmentLabel = "environment";
inline constexpr auto kEnvironmentKeys =
    std::to_array<std::string_view>({"name", "type", "boundary", "neighbourhood", "size", "layers", "blocked_by", "map",
                                     "rules", "markers", "directed", "nodes", "edges", "edge_attributes", "weight"});

// The topology's `nodes`.
inline constexpr std::string_view kNodesLabel = "nodes";
inline constexpr auto kNodesKeys = std::to_array<std::string_view>({"layout", "size", "file"});

// The topology's `edges`.
inline constexpr std::string_view kEdgesLabel = "edges";
inline constexpr auto kEdgesKeys =
    std::to_array<std::string_view>({"file", "generate", "neighbourhood", "direction", "wrap", "chance"});

// One edge attribute under `edge_attributes`.
inline constexpr std::string_view kEdgeAttributeLabel = "edge attribute";
inline constexpr auto kEdgeAttributeKeys = std::to_array<std::string_view>({"type", "default"});

// One environment rule under `rules`.
inline constexpr std::string_view kEnvironmentRuleLabel = "environment rule";
inline constexpr auto kEnvironmentRuleKeys = std::to_array<std::string_view>(
    {"layer", "diffuse", "decay", "set", "add", "where", "every", "offset", "respect_walls"});

// One layer under `layers`.
inline constexpr std::string_view kLayerLabel = "layer";
inline constexpr auto kLayerKeys = std::to_array<std::string_view>({"type", "init"});

// The environment's `map`.
inline constexpr std::string_view kMapLabel = "map";
inline constexpr auto kMapKeys = std::to_array<std::string_view>({"legend", "grid"});

}  // namespace ot::authoring
