/*
 * Turns a schema tree into indented text with a fixed member order, and rewrites nullable
 * references in such a tree. WriteNode orders a node's keywords and WriteMember picks the form of
 * each value: a node, a list of nodes, a map of nodes or plain data. The two call each other down
 * the tree, while WriteValue handles data that is no schema. The distinction matters because an
 * empty object means "anything" as a node but is just {} as data.
 */
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/canonjson/json.h"
#include "core/engine/schema/schema.h"

namespace ot::schema {
namespace {

using Node = nlohmann::ordered_json;

// A node's keywords in the order they are written; members not listed follow, sorted.
constexpr auto kKeywordOrder = std::to_array<std::string_view>(
    {"$schema", "$id", "title", "description", "type", "const", "enum", "format", "pattern", "minimum", "maximum",
     "exclusiveMinimum", "minLength", "minItems", "maxItems", "items", "properties", "required",
     "additionalProperties", "propertyNames", "anyOf", "oneOf", "not", "$ref", "$defs", "examples"});

// Keywords whose value is a schema node, a list of nodes, or a map of nodes.
constexpr auto kNodeKeywords =
    std::to_array<std::string_view>({"items", "additionalProperties", "propertyNames", "not"});
constexpr auto kNodeListKeywords = std::to_array<std::string_view>({"anyOf", "oneOf"});
// A keyword in none of these three tables is written as plain data. One that holds nodes must
// therefore be listed here, or its empty nodes would come out as {} instead of true and the
// properties inside it would be sorted.
constexpr auto kNodeMapKeywords = std::to_array<std::string_view>({"properties", "$defs"});

bool In(std::string_view key, std::span<const std::string_view> set) {
  return std::find(set.begin(), set.end(), key) != set.end();
}

void Newline(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<size_t>(depth) * 2, ' ');
}

void WriteString(std::string& out, const std::string& text) {
  canonjson::AppendString(out, text, canonjson::HTML::kKeep);
}

// The elements of a list one per line, each written by `each` (element, depth), in brackets.
template <class Each>
void WriteLines(std::string& out, const Node& list, int depth, Each&& each) {
  // An empty list would still get a line break between its brackets, so WriteValue deals with that
  // case before calling.
  out += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    Newline(out, depth + 1);
    each(list[i], depth + 1);
  }
  Newline(out, depth);
  out += ']';
}

// The members named by `keys` one per line, each value written by `each` (key, depth), in braces.
template <class Each>
void WriteMembers(std::string& out, const std::vector<std::string>& keys, int depth, Each&& each) {
  // The order is the caller's: the keys are written as given, and the callback looks up each value
  // by its key.
  out += '{';
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) out += ',';
    Newline(out, depth + 1);
    WriteString(out, keys[i]);
    out += ": ";
    each(keys[i], depth + 1);
  }
  Newline(out, depth);
  out += '}';
}

// A plain JSON value (an enum entry, a const, an example): objects with sorted keys.
void WriteValue(std::string& out, const Node& value, int depth) {
  if (value.is_object()) {
    if (value.empty()) {
      out += "{}";
      return;
    }
    std::vector<std::string> keys;
    for (const auto& [key, member] : value.items()) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    WriteMembers(out, keys, depth, [&](const std::string& key, int d) { WriteValue(out, value.at(key), d); });
  } else if (value.is_array()) {
    if (value.empty()) {
      out += "[]";
      return;
    }
    WriteLines(out, value, depth, [&](const Node& element, int d) { WriteValue(out, element, d); });
  } else if (value.is_string()) {
    WriteString(out, value.get<std::string>());
  } else {
    out += value.dump();
  }
}

void WriteNode(std::string& out, const Node& node, int depth);

// The key must be a keyword of a schema node. Names inside properties or $defs go straight to
// WriteNode with their values, so a property that happens to be called "items" is not taken for
// the keyword.
void WriteMember(std::string& out, std::string_view key, const Node& value, int depth) {
  if (In(key, kNodeKeywords)) {
    WriteNode(out, value, depth);
  } else if (In(key, kNodeListKeywords)) {
    WriteLines(out, value, depth, [&](const Node& element, int d) { WriteNode(out, element, d); });
  } else if (In(key, kNodeMapKeywords)) {
    std::vector<std::string> keys;
    for (const auto& [name, member] : value.items()) keys.push_back(name);
    // properties keep the authored order; every other map is sorted
    if (key != "properties") std::sort(keys.begin(), keys.end());
    if (keys.empty()) {
      out += "{}";
      return;
    }
    WriteMembers(out, keys, depth, [&](const std::string& name, int d) { WriteNode(out, value.at(name), d); });
  } else {
    WriteValue(out, value, depth);
  }
}

void WriteNode(std::string& out, const Node& node, int depth) {
  if (node.is_boolean()) {
    out += node.get<bool>() ? "true" : "false";
    return;
  }
  // empty() is also true for null, so a null node is written as true. Booleans are handled before
  // this point because they have no members to list.
  if (node.empty()) {
    out += "true";  // admits anything
    return;
  }
  // The size check keeps other members from being lost: {"not": {}, "description": "d"} is written
  // in full, with the inner empty node as true.
  if (node.size() == 1 && node.contains("not") && node["not"].is_object() && node["not"].empty()) {
    out += "false";  // admits nothing
    return;
  }
  // Walking the keyword table rather than the node gives the same text whatever order the members
  // were added in. Members outside the table are collected next and sorted, so none is dropped.
  std::vector<std::string> keys;
  for (std::string_view keyword : kKeywordOrder) {
    if (node.contains(keyword)) keys.emplace_back(keyword);
  }
  std::vector<std::string> extras;
  for (const auto& [key, value] : node.items()) {
    if (!In(key, kKeywordOrder)) extras.push_back(key);
  }
  std::sort(extras.begin(), extras.end());
  keys.insert(keys.end(), extras.begin(), extras.end());
  WriteMembers(out, keys, depth, [&](const std::string& key, int d) { WriteMember(out, key, node.at(key), d); });
}

}  // namespace

// The text ends with the closing brace, without a final line feed.
std::string WriteSchema(const Node& root) {
  std::string out;
  WriteNode(out, root, 0);
  return out;
}

void NormalizeNullableRefs(Node& node) {
  if (!node.is_object()) return;
  // Matches just the one-element list ["null"], so a reference with type "string" beside it is
  // left alone. The reference is copied before its member is erased. The new anyOf is visited
  // again further down, but its branches no longer match, so running the rewrite twice gives the
  // same tree.
  if (node.contains("$ref") && node.contains("type") && node["type"] == Node::array({"null"})) {
    Node ref = node["$ref"];
    node.erase("$ref");
    node.erase("type");
    node["anyOf"] = Node::array({Node{{"$ref", ref}}, Node{{"type", "null"}}});
  }
  // The keys of these maps are names, not keywords, so the walk goes to their children and does
  // not treat the map itself as a node.
  for (std::string_view key : {"$defs", "properties", "patternProperties"}) {
    if (auto it = node.find(key); it != node.end() && it->is_object()) {
      for (auto& [name, child] : it->items()) NormalizeNullableRefs(child);
    }
  }
  // The value may be a boolean, as in additionalProperties false; the check at the top of the
  // function returns for it. Keywords that hold data, such as const, enum and examples, are not
  // entered, so their contents stay as written.
  for (std::string_view key : {"additionalProperties", "propertyNames", "items", "not", "if", "then", "else"}) {
    if (auto it = node.find(key); it != node.end()) NormalizeNullableRefs(*it);
  }
  for (std::string_view key : {"prefixItems", "allOf", "anyOf", "oneOf"}) {
    if (auto it = node.find(key); it != node.end() && it->is_array()) {
      for (Node& child : *it) NormalizeNullableRefs(child);
    }
  }
}

}  // namespace ot::schema
