// Text and HTML templates in the "{{ }}" action syntax.
//
//   OT_ASSIGN_OR_RETURN(tmpl::Template t, tmpl::Template::Parse("doc", "Hello {{.name}}!"));
//   std::string out;
//   OT_RETURN_IF_ERROR(t.Execute(tmpl::Value::Map{{"name", "Ada"}}, out));   // "Hello Ada!"
//
//   OT_ASSIGN_OR_RETURN(tmpl::Template page, tmpl::Template::ParseHTML("doc", "<b>{{.}}</b>"));
//   page.Execute("<i>", out);                                                  // "<b>&lt;i&gt;</b>"
//
// The syntax: text between actions; "{{" "}}" with trim markers ("{{- " and " -}}" remove the
// white space beside them); comments "{{/* */}}"; pipelines of commands joined by "|" over
// ".", ".A.B" (map keys), variables ("$", "$x := ...", "$x = ..."), Go-quoted or raw string
// literals, numbers, true and false, and parenthesised pipelines; if / else if / else, with /
// else, range (lists in order, maps in key order, "$i, $v :=", else when empty) and end; the
// functions index, len, eq, ne, lt, le, gt, ge, and, or, not, print and printf. Any other
// function and the actions define, template, block, break and continue are parse errors naming
// them. A missing key yields the absent value ("missingkey=zero"), and field access or index
// through an absent value yields absent again; absent prints as the empty text. eq and ne
// compare an integer and a float as numbers, and values of different kinds as unequal (absent
// equals only absent); lt, le, gt and ge need two numbers or two texts. printf refuses widths
// and precisions above 1,000,000.
//
// The HTML engine decides, while parsing, the context of every printed action from the
// template's literal text and escapes its output for that place: element text and title or
// textarea text by entities; attribute values for their quoting; URL attributes through a scheme
// filter (http, https, mailto and relative URLs pass, anything else becomes "#ZgotmplZ") and
// percent-encoding; style elements and attributes accept only plain CSS values (else
// "ZgotmplZ"). Outputs inside script elements, event handler attributes, tags, attribute names
// and element names are refused at parse time; template and HTML comments are stripped;
// branches of if, with and range that end in different contexts are refused.
//
// Bounds: templates over kMaxTemplateBytes and nesting deeper than kMaxDepth are refused at
// parse time; an execution stops with an error past its output cap or step budget. Errors read
// "template: NAME:LINE:COL: message".
//
// A parsed Template is immutable: Execute may run on many threads at once.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/errors/status.h"
#include "base/template/node.h"
#include "base/template/value.h"

namespace ot::tmpl {

inline constexpr size_t kMaxTemplateBytes = 1 << 20;
inline constexpr int kMaxDepth = 100;

// Writes the text of one printed action: the HTML engine escapes by context; callers may give
// their own (documents escape Typst values by the place they land in).
class Printer {
 public:
  virtual ~Printer() = default;
  virtual void Print(const Node& action, const Value& value, std::string& out) const = 0;
};

struct ExecOptions {
  // Used in place of the engine's own printing when set.
  const Printer* printer = nullptr;
  // The execution fails once its output grows past this.
  size_t max_output = 8 << 20;
  // Node evaluations before the execution fails (bounds ranges that print nothing).
  size_t max_steps = 10'000'000;
};

class Template {
 public:
  // A text template: values are written as they print.
  static Result<Template> Parse(std::string_view name, std::string_view text);
  // An HTML template: values are escaped by their context.
  static Result<Template> ParseHTML(std::string_view name, std::string_view text);

  // Runs the template over `data`, appending to `out`. On failure `out` holds what was written
  // before the failure.
  Status Execute(const Value& data, std::string& out, const ExecOptions& options = {}) const;

  const std::string& name() const;
  const std::string& text() const;
  // The top-level nodes.
  const NodeList& Root() const;
  // The number of action nodes (their action_index runs from 0 below it).
  size_t ActionCount() const;

  // "template: NAME:LINE:COL: message" for a byte offset of the text.
  Error ErrorAt(size_t pos, std::string_view message) const;

  struct State;

 private:
  explicit Template(std::shared_ptr<const State> state) : state_(std::move(state)) {}
  std::shared_ptr<const State> state_;
};

}  // namespace ot::tmpl
