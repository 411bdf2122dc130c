// What a parsed template holds, shared by the parser, the HTML escaper and the executor.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/errors/status.h"
#include "base/template/node.h"
#include "base/template/template.h"

namespace ot::tmpl {

// How the HTML engine writes one action's output, decided from its context.
enum class Escape {
  kNone,          // text templates: as printed
  kElide,         // inside an HTML comment: nothing
  kText,          // element text, title and textarea text, quoted attribute values
  kUnquotedAttr,  // an unquoted attribute value
  kURLStart,      // the start of a URL attribute: scheme filter, then normalised
  kURLPart,       // later in a URL before "?" or "#": normalised
  kURLQuery,      // in a URL's query or fragment: percent-encoded as a component
  kCSS,           // a CSS value in a style element or attribute
};

// One action's escaping: the URL and CSS steps, then the escape for the attribute's quoting.
struct ActionEscape {
  Escape first = Escape::kNone;
  bool unquoted = false;  // after kURL* or kCSS: the attribute value is unquoted
  bool in_attr = false;   // after kURL* or kCSS: inside a quoted attribute value
};

struct Template::State {
  std::string name;
  std::string text;
  NodeList root;
  size_t action_count = 0;
  std::vector<ActionEscape> escapes;  // by action_index; empty for text templates
};

// "template: NAME:LINE:COL: message".
Error PositionError(std::string_view name, std::string_view text, size_t pos, std::string_view message);

// Parses `text` into `state` (name and text already set).
Status ParseInto(Template::State& state);

// Decides every action's escaping and strips HTML comments from the text nodes.
Status EscapeHTML(Template::State& state);

// Writes `text` escaped as `escape` says.
void WriteEscaped(const ActionEscape& escape, std::string_view text, std::string& out);

}  // namespace ot::tmpl
