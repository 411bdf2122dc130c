/*
 * Turns a Schema tree into JSON text and checks JSON values against such a tree. Append and Check
 * both recurse through the tree, sharing no state beyond their arguments: Append grows one output
 * string, while Check carries down the JSON pointer of the value in hand and returns at the first
 * failure. Check leans on HasType for admission, on Compare for bounds, and on KindOf and Shown
 * for wording its messages. A keyword that Append learns to write needs a matching test in Check,
 * or the text would promise more than validation enforces.
 */
#include "base/jsonschema/schema.h"

#include <cmath>
#include <string_view>

#include "base/printfmt/printfmt.h"

namespace ot::jsonschema {
namespace {

void AppendText(std::string& out, std::string_view text) { canonjson::AppendString(out, text, canonjson::HTML::kKeep); }

// An empty list comes out as [], so callers that want the keyword left out test for emptiness
// first.
void AppendTexts(std::string& out, const std::vector<std::string>& texts) {
  out.push_back('[');
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out.push_back(',');
    AppendText(out, texts[i]);
  }
  out.push_back(']');
}

void Append(std::string& out, const Schema& schema) {
  out.push_back('{');
  bool first = true;
  // Writes the comma before every key but the first, so each optional keyword below can be skipped
  // without leaving a stray comma.
  const auto key = [&](std::string_view name) {
    if (!first) out.push_back(',');
    first = false;
    AppendText(out, name);
    out.push_back(':');
  };
  if (schema.Types.size() == 1) {
    key("type");
    AppendText(out, schema.Types.front());
  } else if (!schema.Types.empty()) {
    key("type");
    AppendTexts(out, schema.Types);
  }
  if (schema.Description) {
    key("description");
    AppendText(out, *schema.Description);
  }
  if (!schema.Enum.empty()) {
    key("enum");
    AppendTexts(out, schema.Enum);
  }
  if (schema.Minimum) {
    key("minimum");
    out += std::to_string(*schema.Minimum);
  }
  if (schema.Maximum) {
    key("maximum");
    out += std::to_string(*schema.Maximum);
  }
  if (schema.Items) {
    key("items");
    Append(out, *schema.Items);
  }
  if (schema.MinItems) {
    key("minItems");
    out += std::to_string(*schema.MinItems);
  }
  if (schema.MaxItems) {
    key("maxItems");
    out += std::to_string(*schema.MaxItems);
  }
  // Closed is tested before Values, here and in Check, so a node with both set is treated as a
  // record and its Values are ignored.
  if (schema.Closed) {
    key("properties");
    out.push_back('{');
    for (size_t i = 0; i < schema.Properties.size(); ++i) {
      if (i > 0) out.push_back(',');
      AppendText(out, schema.Properties[i].Name);
      out.push_back(':');
      Append(out, schema.Properties[i].Value);
    }
    out.push_back('}');
    if (!schema.Required.empty()) {
      key("required");
      AppendTexts(out, schema.Required);
    }
    key("additionalProperties");
    out += "false";
  } else if (schema.Values) {
    key("additionalProperties");
    Append(out, *schema.Values);
  }
  out.push_back('}');
}

// The JSON type names a value has: an integral float is an "integer" as well as a "number".
bool HasType(const canonjson::Value& value, std::string_view type) {
  // The case numbers are positions in the variant V, so HasType, KindOf and the number test in
  // Check must change together if its alternatives are reordered.
  switch (value.V.index()) {
    case 0:
      return type == "null";
    case 1:
      return type == "boolean";
    case 2:
      return type == "integer" || type == "number";
    case 3: {
      const double d = std::get<double>(value.V);
      // 1.0 equals its floor and passes as an integer; 1.5 has floor 1 and does not.
      return type == "number" || (type == "integer" && std::floor(d) == d);
    }
    case 4:
      return type == "string";
    case 5:
      return type == "array";
    case 6:
      return type == "object";
  }
  return false;
}

// Names one kind per value, unlike HasType: a float is "number" here even when it has no fraction.
std::string_view KindOf(const canonjson::Value& value) {
  switch (value.V.index()) {
    case 0:
      return "null";
    case 1:
      return "boolean";
    case 2:
      return "integer";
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

// The value as JSON text for a message (shortened by the caller's choice of what to print).
std::string Shown(const canonjson::Value& value) {
  Result<std::string> text = canonjson::Encode(value, canonjson::HTML::kKeep);
  // A value that cannot be encoded still gets a readable message, through the name of its kind.
  if (!text.ok()) return std::string(KindOf(value));
  // Lengths are in bytes: 57 kept plus three dots makes 60, the longest text printed.
  if (text->size() > 60) return text->substr(0, 57) + "...";
  return *text;
}

// -1, 0 or 1 as the number compares with the bound (the value is a number).
int Compare(const canonjson::Value& value, int64_t bound) {
  // Integers are compared as integers, so large ones are not rounded on the way through floating
  // point.
  if (const auto* i = std::get_if<int64_t>(&value.V)) return *i < bound ? -1 : (*i > bound ? 1 : 0);
  const long double d = std::get<double>(value.V);
  const long double b = static_cast<long double>(bound);
  return d < b ? -1 : (d > b ? 1 : 0);
}

// Escapes in a single pass, so the tildes it writes are not escaped again: a/b~ becomes a~1b~0.
std::string EscapePointer(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

Error Failure(const std::string& place, std::string_view detail) {
  return Error::New(printfmt::Sprintf("validating %s: %s", place.empty() ? std::string("root") : place, detail));
}

// Keywords apply by the kind of the value: bounds are skipped for non-numbers, item counts for
// non-arrays and member rules for non-objects. An empty schema therefore falls through to success.
Status Check(const Schema& schema, const canonjson::Value& value, const std::string& place) {
  if (!schema.Types.empty()) {
    bool admitted = false;
    for (const std::string& type : schema.Types) admitted = admitted || HasType(value, type);
    if (!admitted) {
      std::string want;
      for (const std::string& type : schema.Types) want += (want.empty() ? "" : " or ") + type;
      return Failure(place, printfmt::Sprintf("type: %s has type %q, want %s", Shown(value), KindOf(value), want));
    }
  }
  if (!schema.Enum.empty()) {
    // Null for a value that is not text, which then matches no entry and fails the enum.
    const auto* text = std::get_if<std::string>(&value.V);
    bool listed = false;
    for (const std::string& allowed : schema.Enum) listed = listed || (text != nullptr && *text == allowed);
    if (!listed) {
      printfmt::Arg::List allowed(schema.Enum.begin(), schema.Enum.end());
      return Failure(place, printfmt::Sprintf("enum: %s is not one of %q", Shown(value), allowed));
    }
  }
  const bool number = value.V.index() == 2 || value.V.index() == 3;
  if (number && schema.Minimum && Compare(value, *schema.Minimum) < 0) {
    return Failure(place, printfmt::Sprintf("minimum: %s is less than %d", Shown(value), *schema.Minimum));
  }
  if (number && schema.Maximum && Compare(value, *schema.Maximum) > 0) {
    return Failure(place, printfmt::Sprintf("maximum: %s is greater than %d", Shown(value), *schema.Maximum));
  }
  if (const auto* array = std::get_if<canonjson::Value::Array>(&value.V)) {
    // Made signed to match the int64_t bounds it is compared with and printed beside.
    const auto size = static_cast<int64_t>(array->size());
    if (schema.MinItems && size < *schema.MinItems) {
      return Failure(place, printfmt::Sprintf("minItems: %d items, want at least %d", size, *schema.MinItems));
    }
    if (schema.MaxItems && size > *schema.MaxItems) {
      return Failure(place, printfmt::Sprintf("maxItems: %d items, want at most %d", size, *schema.MaxItems));
    }
    if (schema.Items) {
      for (size_t i = 0; i < array->size(); ++i) {
        OT_RETURN_IF_ERROR(Check(*schema.Items, (*array)[i], place + "/" + std::to_string(i)));
      }
    }
  }
  if (const auto* object = std::get_if<canonjson::Value::Object>(&value.V)) {
    if (schema.Closed) {
      // All missing names are gathered into one failure, in the order of Required, before members
      // are looked at; a missing member is thus reported ahead of a bad one.
      printfmt::Arg::List missing;
      for (const std::string& name : schema.Required) {
        if (!object->contains(name)) missing.emplace_back(name);
      }
      if (!missing.empty())
        return Failure(place, printfmt::Sprintf("required: missing properties: %q", printfmt::Arg(std::move(missing))));
      // Walks the members present in the value, so a declared member that is absent and not
      // required passes unnoticed.
      for (const auto& [name, member] : *object) {
        const Property* declared = nullptr;
        for (const Property& property : schema.Properties) {
          if (property.Name == name) declared = &property;
        }
        if (declared == nullptr) {
          return Failure(place, printfmt::Sprintf("additionalProperties: unexpected property %q", name));
        }
        OT_RETURN_IF_ERROR(Check(declared->Value, member, place + "/" + EscapePointer(name)));
      }
    } else if (schema.Values) {
      for (const auto& [name, member] : *object) {
        OT_RETURN_IF_ERROR(Check(*schema.Values, member, place + "/" + EscapePointer(name)));
      }
    }
  }
  return {};
}

}  // namespace

std::string ToJSON(const Schema& schema) {
  std::string out;
  Append(out, schema);
  return out;
}

// The empty starting place is what Failure prints as "root"; deeper places grow from it as /name
// or /index.
Status Validate(const Schema& schema, const canonjson::Value& value) { return Check(schema, value, ""); }

}  // namespace ot::jsonschema
