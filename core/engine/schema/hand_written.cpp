// The definitions whose readers take several shapes, written by hand, and the expression text.
#include <array>
#include <map>
#include <string>

#include "core/engine/calc/builtin.h"
#include "core/engine/model/spatial/direction.h"
#include "core/engine/schema/definitions.h"
#include "core/engine/schema/hand_written.h"

namespace ot::schema::internal {

using Node = nlohmann::ordered_json;

// Builds schema nodes by hand for values that may be authored in more than one form, such as a
// bare string or an object. Small helpers produce the common fragments, and the definition
// functions nest them into a complete node returned by value. No state is shared, so the
// definition functions can be called in any order. Dwell separates its forms with oneOf, while the
// other multi-form nodes use anyOf, where overlapping forms do no harm. The expression text is
// assembled from the builtin signatures and direction names, with the remaining prose written
// here.
Node TypeNode(std::string_view type) { return Node{{"type", type}}; }

// The name is not checked here: Ref("event") gives "#/$defs/event", and a misspelt name still
// yields a node, one that points nowhere.
Node Ref(std::string_view definition) { return Node{{"$ref", "#/$defs/" + std::string(definition)}}; }

Node HandObject(const std::map<std::string, Node>& properties, const std::vector<std::string>& required, bool closed) {
  Node object{{"type", "object"}};
  Node props = Node::object();
  for (const auto& [name, node] : properties) props[name] = node;  // sorted, as a hand-written object is
  object["properties"] = std::move(props);
  // With nothing mandatory the keyword is left out altogether, so an empty object passes.
  if (!required.empty()) object["required"] = required;
  // An open object gets no additionalProperties key, which in JSON Schema means unlisted keys are
  // accepted.
  if (closed) object["additionalProperties"] = false;
  return object;
}

Node AnyOf(std::vector<Node> alternatives) { return Node{{"anyOf", std::move(alternatives)}}; }

// Anchored at both ends, so the whole string must be one reference: param.rate matches, while
// "param." and param.a.b do not.
Node ParamText() { return Node{{"type", "string"}, {"pattern", R"(^param\.\w+$)"}}; }

Node Catalog() {
  Node node = AnyOf({Node{{"type", "array"}, {"items", TypeNode("object")}},
                     HandObject({{"file", TypeNode("string")}}, {"file"}, true)});
  node["description"] = "An inline array of catalog entry objects, or a file reference to package-local JSONL.";
  return node;
}

// Rows come either as a list or as an object keyed by row number in digits. The object form may
// skip rows but must have "0": {"0": [0.9, 0.1], "2": [1]} passes, {"1": [1]} fails. Row lengths
// and sums are not constrained here.
Node ProbabilityMatrix() {
  const Node row{{"type", "array"}, {"items", TypeNode("number")}};
  return AnyOf({Node{{"type", "array"}, {"items", row}},
                Node{{"type", "object"},
                     {"required", {"0"}},
                     {"propertyNames", Node{{"pattern", "^[0-9]+$"}}},
                     {"additionalProperties", row}}});
}

Node References() {
  return Node{{"type", "array"},
              {"items", AnyOf({TypeNode("string"), HandObject({{"name", TypeNode("string")}, {"entity", TypeNode("string")}},
                                                              {"name"}, true)})}};
}

// No member of the object form is required, but it is closed, so a misspelt key is rejected.
Node ReferenceSpec() {
  Node shorthand = TypeNode("string");
  shorthand["description"] = "Reference source shorthand such as self, sender, or another reference slot.";
  std::map<std::string, Node> members;
  for (const char* key : {"source", "entity", "match_field", "match_state", "bound"}) members[key] = TypeNode("string");
  return AnyOf({shorthand, HandObject(members, {}, true)});
}

namespace {

// One numeric parameter of a dwell distribution; BoundValue is ignored when Bound is empty, as for
// the mean of "normal".
struct DwellParameter {
  std::string_view Name;
  bool Required;
  std::string_view Bound;  // "minimum" or "exclusiveMinimum", empty for none
  int BoundValue;
};

// Each parameter yields two members, a number and a string named with the suffix _expr, so "mean"
// also admits "mean_expr". The const on dist ties the object to a single distribution.
Node DwellObject(std::string_view dist, std::initializer_list<DwellParameter> parameters) {
  std::map<std::string, Node> members;
  members["dist"] = Node{{"type", "string"}, {"const", dist}};
  std::vector<std::string> required{"dist"};
  for (const DwellParameter& p : parameters) {
    const bool whole = p.Name == "value" || p.Name == "min" || p.Name == "max";  // turns
    Node number = TypeNode(whole ? "integer" : "number");
    if (!p.Bound.empty()) number[std::string(p.Bound)] = p.BoundValue;
    members[std::string(p.Name)] = number;
    members[std::string(p.Name) + "_expr"] = TypeNode("string");
    if (p.Required) required.emplace_back(p.Name);
  }
  return HandObject(members, required, true);
}

}  // namespace

// The alternatives exclude one another, as oneOf demands: one is a string and each object fixes a
// different dist. Two objects sharing a dist value could both match, and the input would then be
// rejected.
Node Dwell() {
  return Node{{"oneOf",
               {Node{{"type", "string"}, {"const", "forever"}},
                DwellObject("fixed", {{"value", true, "minimum", 1}}),
                DwellObject("uniform", {{"min", true, "minimum", 1}, {"max", true, "minimum", 1}}),
                DwellObject("normal", {{"mean", true, "", 0},
                                       {"stddev", true, "minimum", 0},
                                       {"min", false, "minimum", 1},
                                       {"max", false, "minimum", 1}}),
                DwellObject("exponential", {{"mean", true, "exclusiveMinimum", 0}, {"max", false, "minimum", 1}}),
                DwellObject("forever", {})}}};
}

// Both object forms are left open, so an object carrying taxonomy, value and expr can match two
// alternatives; anyOf accepts that where oneOf would not. The empty node for "value" admits any
// JSON value.
Node PayloadValue() {
  Node node = AnyOf({TypeNode("number"), Node{{"type", "string"}, {"pattern", R"(^self\..+$)"}},
                     HandObject({{"taxonomy", Node{{"type", "string"}, {"minLength", 1}}}, {"value", Node::object()}},
                                {"taxonomy", "value"}, false),
                     HandObject({{"expr", Node{{"type", "string"}, {"minLength", 1}}}, {"fallback", TypeNode("number")}},
                                {"expr"}, false)});
  node["description"] =
      "One emitted message value: a number, a self.field source, a taxonomy-tagged categorical value, or {expr, "
      "fallback}.";
  return node;
}

// Signatures and direction names are read from their tables, so a new builtin shows up by itself;
// the operator and operand rules are plain text and must be edited along with the evaluator.
std::string ExpressionDescription() {
  std::string text;
  const std::vector<std::string> signatures = calc::BuiltinSignatures();
  for (size_t i = 0; i < signatures.size(); ++i) {
    if (i > 0) text += "; ";
    text += signatures[i];
  }
  text += ". Number accepts int/float; promoted number returns float if any argument is float, otherwise int. ";
  text += "Value accepts a number or a location; promoted value is a location for two locations. ";
  text += "Layer, machine and marker arguments are bare names. Layer kind is the layer's int/float kind. ";
  text += "Direction constants: ";
  // The direction names after the empty first entry: four orthogonal, then four diagonal.
  for (size_t i = 1; i <= 4; ++i) text += std::string(i > 1 ? " " : "") + std::string(spatial::kDirectionNames[i]);
  text += "; under neighbourhood: moore also ";
  // Relies on the diagonals holding indices 5 to 8 of the name table; reordering it would list
  // directions under the wrong neighbourhood.
  for (size_t i = 5; i <= 8; ++i) text += std::string(i > 5 ? " " : "") + std::string(spatial::kDirectionNames[i]);
  text += ". ";
  text +=
      "Operators: + - * /, % (floored, as mod), unary minus, and < <= > >= == != (int 1 or 0; looser than "
      "arithmetic; no chaining). ";
  text += "if, and, or skip the arguments they do not need. ";
  text += "random builtins: action expressions, event/handler conditions and the environment's own expressions only (Q1733). ";
  text += "The operand ";
  text += "turn";
  text += " is the current turn number (an int), in every expression a run evaluates; a machine's own field of that name is read instead. ";
  text += "In an environment rule (set, add, where) or a layer init the operands are ";
  text += "cell";
  text += " (the location of the cell being evaluated), ";
  text += "turn";
  text += ", param.<name> and the direction constants: no entity is read (Q1736).";
  return text;
}

// Only the string type is enforced; the syntax is described to the reader, not validated by this
// node.
Node Expression() { return Node{{"type", "string"}, {"description", ExpressionDescription()}}; }

}  // namespace ot::schema::internal
