/*
 * Runs small templates through Parse or ParseHTML and Execute and compares the text or the error
 * message with what is expected. Two tables hold most of the checks, and each row becomes a test
 * of its own: Render parses and executes the row's template over one fixed data map, and the row's
 * error flag decides whether the status or the output is compared. The tests after the tables look
 * at what a row can't show: the shape and offsets of the parsed tree, the limits on parsing and
 * execution, and one template run by several threads.
 */
#include "base/template/template.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/testing/status_matchers.h"

namespace ot::tmpl {
namespace {

using ::ot::testing::StatusIs;
using ::testing::HasSubstr;

// The text cases depend on what this map leaves out as much as on what it holds: "nope" and
// "nope2" must stay missing, since rows use them to reach the absent value. The empty text, the
// zero, the false and the empty list feed the truthiness and else rows, so filling one of them
// changes what those rows prove.
Value Data() {
  Value::Map inner{{"name", "Ada"}, {"n", int64_t{3}}};
  // The keys of "map" are listed as b, a, c on purpose for range_map_sorted: its expected "a1b2c3"
  // can't come from the order written here. "whole" is a float without a fraction, which has to
  // print as "12" and equal the integer 12.
  Value::Map data{
      {"name", "Ada"},         {"empty", ""},
      {"zero", int64_t{0}},    {"f", 12.5},
      {"whole", 12.0},         {"yes", true},
      {"no", false},           {"list", Value::List{"a", "b", "c"}},
      {"none", Value::List{}}, {"map", Value::Map{{"b", int64_t{2}}, {"a", int64_t{1}}, {"c", int64_t{3}}}},
      {"inner", inner},        {"html", "<b>&\"'</b>"},
  };
  return Value(std::move(data));
}

// One row of either table. The error flag comes last with a default, so rows that expect output
// leave it out. The name becomes part of the gtest test name, so it must be unique within its
// table and use only letters, digits and underscores.
struct Case {
  const char* name;
  const char* text;
  const char* want;  // expected output, or the expected error's substring when error is set
  bool error = false;
};

// Parse failures and execution failures come back through the same status, so an error row need
// not say at which stage its message arises. A caller must look at the status before the text: a
// failed parse gives "", and a failed execution may give the part written before it stopped.
std::string Render(const Case& c, bool html, const Value& data, Status* status) {
  Result<Template> t = html ? Template::ParseHTML("doc", c.text) : Template::Parse("doc", c.text);
  if (!t.ok()) {
    *status = t.error();
    return "";
  }
  std::string out;
  *status = t->Execute(data, out);
  return out;
}

// Adds nothing to the gtest base. It exists as a type of its own so that the text table is
// instantiated apart from the HTML one, which runs with other data and the other parser.
class TextConformance : public ::testing::TestWithParam<Case> {};

TEST_P(TextConformance, Renders) {
  const Case& c = GetParam();
  Status status;
  std::string out = Render(c, false, Data(), &status);
  if (c.error) {
    // Only a substring has to match, so most rows leave out the "template: doc:LINE:COL:" prefix.
    // The rows unclosed_action and position spell it out and so pin the reported place.
    EXPECT_THAT(status, StatusIs(HasSubstr(c.want))) << c.text;
  } else {
    // Stops the test here on failure, so that an unexpected error is reported by its message and
    // not as a confusing difference in output.
    ASSERT_TRUE(status.ok()) << c.text << ": " << status.error().message();
    EXPECT_EQ(out, c.want) << c.text;
  }
}

// Some rows need a second look. In go_string the expected literal is split because C++ would read
// the letters after \xa9 as more hex digits. In and_or, "and 1 0 2" gives its first false operand,
// 0, "or" its first true one, 3, and "and 1 2" its last, 2. In and_lazy, index 9 would fail on a
// list of three, so "false" shows that it was not evaluated. In printf, 2.25 lies exactly between
// 2.2 and 2.3 and rounds to the even digit. In position, column 5 is the function name, after two
// blanks and the braces.
const Case kTextCases[] = {
    // text, trim markers, comments
    {"plain_text", "hello", "hello"},
    {"field", "hi {{.name}}!", "hi Ada!"},
    {"trim_both", "a  \n {{- .name -}} \n  b", "aAdab"},
    {"trim_needs_blank", "{{-3}}", "-3"},
    {"comment", "a{{/* note */}}b", "ab"},
    {"comment_trim", "a {{- /* note */ -}} b", "ab"},
    {"comment_unclosed", "a{{/* note }}", "unclosed comment", true},
    {"comment_before_delim", "{{/* x */ .name}}", "comment ends before closing delimiter", true},
    // fields, variables, literals
    {"nested_field", "{{.inner.name}}", "Ada"},
    {"missing_key_empty", "[{{.nope}}]", "[]"},
    {"through_absent", "[{{.nope.deeper}}]", "[]"},
    {"field_on_text", "{{.name.x}}", "can't evaluate field x in type string", true},
    {"dot", "{{with .inner}}{{.}}{{end}}", "map[n:3 name:Ada]"},
    {"root_var", "{{with .inner}}{{$.name}}/{{.n}}{{end}}", "Ada/3"},
    {"declare_assign", "{{$x := 1}}{{$x = 2}}{{$x}}", "2"},
    {"assign_undeclared", "{{$y = 2}}", "undefined variable \"$y\"", true},
    {"undeclared_use", "{{$y}}", "undefined variable \"$y\"", true},
    {"var_field", "{{$m := .inner}}{{$m.name}}", "Ada"},
    {"go_string", R"({{"a\tb\u00e9\x41\101"}})",
     "a\tb\xc3\xa9"
     "AA"},
    {"raw_string", "{{`a\\tb`}}", "a\\tb"},
    {"bad_escape", R"({{"\q"}})", "invalid escape", true},
    {"numbers", "{{1}} {{-2}} {{0x10}} {{1.5}} {{1e3}}", "1 -2 16 1.5 1000"},
    {"bools", "{{true}} {{false}}", "true false"},
    {"float_print", "{{.f}} {{.whole}}", "12.5 12"},
    // if / else if / else, with, range
    {"if_true", "{{if .yes}}y{{else}}n{{end}}", "y"},
    {"if_false", "{{if .no}}y{{else}}n{{end}}", "n"},
    {"else_if", "{{if .no}}1{{else if .zero}}2{{else if .name}}3{{else}}4{{end}}", "3"},
    {"truthiness",
     "{{if .empty}}x{{end}}{{if .zero}}x{{end}}{{if .none}}x{{end}}{{if .nope}}x{{end}}{{if .list}}L{{end}}{{if "
     ".f}}F{{end}}",
     "LF"},
    {"with_else", "{{with .nope}}x{{else}}none{{end}}", "none"},
    {"else_with", "{{with .nope}}x{{else with .name}}{{.}}{{end}}", "Ada"},
    {"range_list", "{{range .list}}<{{.}}>{{end}}", "<a><b><c>"},
    {"range_index", "{{range $i, $v := .list}}{{$i}}={{$v}} {{end}}", "0=a 1=b 2=c "},
    {"range_map_sorted", "{{range $k, $v := .map}}{{$k}}{{$v}}{{end}}", "a1b2c3"},
    {"range_else", "{{range .none}}x{{else}}empty{{end}}", "empty"},
    {"range_absent", "{{range .nope}}x{{else}}empty{{end}}", "empty"},
    {"range_scalar", "{{range .name}}x{{end}}", "range can't iterate over Ada", true},
    {"range_var_scope", "{{range $v := .list}}{{end}}{{$v}}", "undefined variable \"$v\"", true},
    // functions
    {"index_map", R"({{index .inner "name"}})", "Ada"},
    {"index_list", "{{index .list 1}}", "b"},
    {"index_missing", R"([{{index .inner "x"}}])", "[]"},
    {"index_absent", R"([{{index .nope "x"}}])", "[]"},
    {"index_range", "{{index .list 5}}", "index out of range: 5", true},
    {"len", "{{len .list}} {{len .name}} {{len .map}}", "3 3 3"},
    {"len_bad", "{{len 3}}", "len of type int", true},
    {"compare", "{{eq 1 1}} {{ne 1 2}} {{lt 1 2}} {{le 2 2}} {{gt 3 2}} {{ge 1 2}}", "true true true true true false"},
    {"eq_int_float", "{{eq .whole 12}} {{lt 1 1.5}}", "true true"},
    {"eq_absent_text", R"({{eq .nope ""}} {{eq .nope .nope2}})", "false true"},
    {"eq_kinds", R"({{eq .name 1}})", "false"},
    {"eq_any_of", R"({{eq .name "x" "Ada"}})", "true"},
    {"lt_mixed", R"({{lt .name 1}})", "incompatible types for comparison", true},
    {"and_or", "{{and 1 0 2}} {{or 0 \"\" 3}} {{and 1 2}} {{not .no}}", "0 3 2 true"},
    {"and_lazy", "{{and .no (index .list 9)}}", "false"},
    {"print", "{{print 1 2 \"a\" 3}}", "1 2a3"},
    {"printf", R"({{printf "%s-%03d-%.1f-%v" .name 7 2.25 .list}})", "Ada-007-2.2-[a b c]"},
    {"printf_width_capped", R"({{printf "%2000000d" 1}})", "printf: width or precision exceeds 1000000", true},
    {"printf_precision_capped", R"({{printf "%.2000000f" 1.5}})", "printf: width or precision exceeds 1000000", true},
    {"printf_star_capped", R"({{printf "%*d" 5000000 1}})", "printf: width or precision 5000000 exceeds 1000000", true},
    {"printf_width_ok", R"({{printf "%5d|%-3s|%%|%*d" 42 "a" 3 7}})", "   42|a  |%|  7"},
    {"printf_absent", R"([{{printf "%v" .nope}}])", "[]"},
    {"pipe_chain", R"({{.name | printf "<%s>" | printf "[%s]"}})", "[<Ada>]"},
    {"paren", R"({{printf "%d" (len (index .inner "name"))}})", "3"},
    {"paren_field", "{{(.inner).name}}", "Ada"},
    {"pipe_to_nonfunc", "{{.name | .inner}}", "can't give argument to non-function", true},
    {"arg_to_nonfunc", "{{.name 1}}", "can't give argument to non-function", true},
    // refused names
    {"unknown_func", "{{slice .list 1}}", "function \"slice\" not defined", true},
    {"println", "{{println 1}}", "function \"println\" not defined", true},
    {"html_func", "{{html .name}}", "function \"html\" not defined", true},
    {"define", "{{define \"x\"}}{{end}}", "\"define\" is not supported", true},
    {"template", "{{template \"x\"}}", "\"template\" is not supported", true},
    {"block", "{{block \"x\" .}}{{end}}", "\"block\" is not supported", true},
    {"break", "{{range .list}}{{break}}{{end}}", "\"break\" is not supported", true},
    // structure errors
    {"unclosed_action", "a {{.name", "template: doc:1:3: unclosed action", true},
    {"missing_end", "{{if .yes}}x", "unexpected EOF", true},
    {"stray_end", "x{{end}}", "unexpected {{end}}", true},
    {"stray_else", "x{{else}}", "unexpected {{else}}", true},
    {"empty_action", "{{}}", "missing value for command", true},
    {"position", "line1\n  {{nosuch}}", "template: doc:2:5: function \"nosuch\" not defined", true},
    {"bad_char", "{{.a ; .b}}", "unexpected \";\" in action", true},
    {"bad_number", "{{12abc}}", "bad number syntax", true},
};

// Names the tests after their rows instead of by number, so a single row can be picked with a
// gtest filter and a failure names its case.
INSTANTIATE_TEST_SUITE_P(Cases, TextConformance, ::testing::ValuesIn(kTextCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Values that would each do harm or change the markup if written raw in some context: "attr"
// closes a double-quoted attribute, "title" closes its element, "unq" would end an unquoted
// attribute at its blank, and "css" adds a second declaration. The scheme in "data" is in
// capitals, so a filter that compared case exactly would miss it. "color" is the harmless
// counterpart that must come through unchanged.
Value XSS() {
  return Value(Value::Map{
      {"script", "<script>alert(1)</script>"},
      {"attr", "\" onmouseover=alert(1) x=\""},
      {"js", "javascript:alert(1)"},
      {"data", "DATA:text/html,x"},
      {"title", "</title><script>x</script>"},
      {"unq", "a b=c"},
      {"url", "/a b?x=<1>"},
      {"query", "a&b c/é"},
      {"color", "#fff"},
      {"css", "red;background:url(x)"},
  });
}

class HTMLEscaping : public ::testing::TestWithParam<Case> {};

// Follows the same steps as the text test, but parses with ParseHTML and reads the XSS map, so a
// plain key such as "title" means something different here than it would in Data.
TEST_P(HTMLEscaping, Escapes) {
  const Case& c = GetParam();
  Status status;
  std::string out = Render(c, true, XSS(), &status);
  if (c.error) {
    EXPECT_THAT(status, StatusIs(HasSubstr(c.want))) << c.text;
  } else {
    ASSERT_TRUE(status.ok()) << c.text << ": " << status.error().message();
    EXPECT_EQ(out, c.want) << c.text;
  }
}

// The same kind of value is treated by its place. A whole URL keeps its "/" and "?", while after
// "?q=" the text "a&b c/é" becomes "a%26b%20c%2F%C3%A9", the last two escapes being the UTF-8
// bytes of é. In url_after_prefix the literal "/p/" has already made the URL relative, so
// "javascript:" is no longer a scheme and passes. The rows written R"x(...)x" contain a
// parenthesis followed by a quote, which would end a plain raw string. Branch mismatches fail
// while parsing, so those rows don't need .x in the data.
const Case kHTMLCases[] = {
    {"text", "<p>{{.script}}</p>", "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>"},
    {"quoted_attr", R"(<p title="{{.attr}}">)", R"(<p title="&#34; onmouseover=alert(1) x=&#34;">)"},
    {"single_quoted_attr", "<p title='{{.attr}}'>", "<p title='&#34; onmouseover=alert(1) x=&#34;'>"},
    {"unquoted_attr", "<p title={{.unq}}>", "<p title=a&#32;b&#61;c>"},
    {"javascript_src", R"(<img src="{{.js}}">)", R"(<img src="#ZgotmplZ">)"},
    {"data_href", R"(<a href="{{.data}}">)", R"(<a href="#ZgotmplZ">)"},
    {"relative_url", R"(<a href="{{.url}}">)", R"(<a href="/a%20b?x=%3C1%3E">)"},
    {"url_query_part", R"(<a href="/s?q={{.query}}">)", R"(<a href="/s?q=a%26b%20c%2F%C3%A9">)"},
    {"url_after_prefix", R"(<a href="/p/{{.js}}">)", R"x(<a href="/p/javascript:alert(1)">)x"},
    {"title", "<title>{{.title}}</title>", "<title>&lt;/title&gt;&lt;script&gt;x&lt;/script&gt;</title>"},
    {"textarea", "<textarea>{{.title}}</textarea>",
     "<textarea>&lt;/title&gt;&lt;script&gt;x&lt;/script&gt;</textarea>"},
    {"style_value", "<p style=\"color: {{.color}}\">", "<p style=\"color: #fff\">"},
    {"style_refused_value", "<p style=\"color: {{.css}}\">", "<p style=\"color: ZgotmplZ\">"},
    {"style_element", "<style>p { color: {{.css}} }</style>", "<style>p { color: ZgotmplZ }</style>"},
    {"html_comment_stripped", "a<!-- secret {{.script}} -->b", "ab"},
    {"template_comment", "a{{/* x */}}b", "ab"},
    {"after_script_closes", "<script>var a;</script>{{.script}}",
     "<script>var a;</script>&lt;script&gt;alert(1)&lt;/script&gt;"},
    {"script_refused", "<script>var a = {{.js}};</script>", "inside a <script> element is refused", true},
    {"onclick_refused", R"x(<a onclick="f({{.js}})">)x", "event handler attribute \"onclick\" is refused", true},
    {"tag_refused", "<p {{.attr}}>", "an output inside a tag is refused", true},
    {"attr_name_refused", "<p data-{{.attr}}=1>", "inside an attribute name is refused", true},
    {"element_name_refused", "<{{.attr}}>", "an output inside an element name is refused", true},
    {"end_tag_name_refused", "<p></{{.attr}}>", "an output inside an element name is refused", true},
    {"branches_differ", R"({{if .x}}<a href="{{else}}<b>{{end}}x">)", "{{if}} branches end in different contexts",
     true},
    {"range_body_differs", "{{range .x}}<a title=\"{{end}}\">", "{{range}} body ends in", true},
    {"with_body_differs", "{{with .x}}<p title=\"{{end}}\">", "{{with}} branches end in different contexts", true},
    {"branches_same", R"(<a href="{{if .js}}{{.js}}{{else}}/x{{end}}">)", R"(<a href="#ZgotmplZ">)"},
};

INSTANTIATE_TEST_SUITE_P(Cases, HTMLEscaping, ::testing::ValuesIn(kHTMLCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The tree callers walk: node kinds and the offset of each node's first token.
TEST(Tree, NodesKeepTheirOffsets) {
  // Holds five top-level nodes: text, action, if, comment and range. The find calls below return
  // the first match, so a change to this text must keep ".x", "if", ".z" and "$v" from appearing
  // earlier than the token meant.
  const std::string text = "a{{.x}}{{if .y}}{{ .z }}{{else}}{{- $v := 1}}{{end}}{{/* c */}}{{range .l}}{{.}}{{end}}";
  auto t = Template::Parse("doc", text);
  ASSERT_TRUE(t.ok());
  const NodeList& root = t->Root();
  // Must be an ASSERT, because the lines below index into the list up to 4.
  ASSERT_EQ(root.size(), 5u);
  EXPECT_EQ(root[0]->type, NodeType::kText);
  EXPECT_EQ(root[1]->type, NodeType::kAction);
  // The offset is that of the token after the braces, not of "{{" itself. Blanks and a trim marker
  // are passed over too, as ".z" and "$v" show below.
  EXPECT_EQ(root[1]->pos, text.find(".x"));
  EXPECT_EQ(root[2]->type, NodeType::kIf);
  EXPECT_EQ(root[2]->pos, text.find("if"));
  EXPECT_EQ(root[2]->body[0]->pos, text.find(".z"));
  EXPECT_EQ(root[2]->else_list[0]->pos, text.find("$v"));
  EXPECT_EQ(root[3]->type, NodeType::kComment);
  EXPECT_EQ(root[4]->type, NodeType::kRange);
  // Numbering runs through nested bodies in text order, and a declaration counts although it
  // prints nothing: .x is 0, .z is 1, $v := 1 is 2 and the dot in the range is 3, which makes
  // four.
  EXPECT_EQ(t->ActionCount(), 4u);
  EXPECT_EQ(root[4]->body[0]->action_index, 3u);
}

TEST(Bounds, LimitsEndParsesAndExecutions) {
  std::string nested;
  // None of these is closed, so the expected message also shows that the depth check fires before
  // the parser reaches the end and complains of a missing end. The text is 80,000 bytes, well
  // under the size limit, so that limit can't be what refuses it.
  for (int i = 0; i < 10000; ++i) nested += "{{if .}}";
  EXPECT_THAT(Template::Parse("doc", nested), StatusIs(HasSubstr("actions nested deeper than 100 levels")));
  std::string ok_depth;
  for (int i = 0; i < 50; ++i) ok_depth += "{{with .}}";
  for (int i = 0; i < 50; ++i) ok_depth += "{{end}}";
  EXPECT_TRUE(Template::Parse("doc", ok_depth).ok());
  // One byte over the limit, and plain text, so that nothing but its size can be refused.
  EXPECT_THAT(Template::Parse("doc", std::string(kMaxTemplateBytes + 1, 'x')),
              StatusIs(HasSubstr("more than the limit")));

  // The parentheses matter: braces would build a list of the two values 1000 and 1 instead of a
  // thousand ones.
  Value list(Value::List(1000, Value(1)));
  // Inside a range the dot is the current item, so the inner loops go back to the whole list
  // through $. Three levels over 1,000 items would take a thousand million turns and print
  // nothing, so the output cap can't end it and the default step budget has to.
  auto loops = Template::Parse("doc", "{{range .}}{{range $}}{{range $}}{{end}}{{end}}{{end}}");
  ASSERT_TRUE(loops.ok());
  std::string out;
  EXPECT_THAT(loops->Execute(list, out), StatusIs(HasSubstr("execution stopped after 10000000 steps")));
  // The width stays below the printf cap of 1,000,000, so the output limit is what gets tested.
  // One turn writes 900,000 bytes and fits under 1,048,576; the second brings the total to
  // 1,800,000 and goes over.
  auto big = Template::Parse("doc", "{{range .}}{{printf \"%900000s\" \"x\"}}{{end}}");
  ASSERT_TRUE(big.ok());
  // Execute appends, so leftovers from the run above would distort the size check below.
  out.clear();
  ExecOptions small;
  small.max_output = 1 << 20;
  EXPECT_THAT(big->Execute(list, out, small), StatusIs(HasSubstr("output exceeds 1048576 bytes")));
  // The output may overshoot the cap by what one action writes, so the bound is loose: 3,145,728
  // bytes leaves room for the 1,800,000 expected, yet fails if the execution ran on for several
  // more turns.
  EXPECT_LT(out.size(), 3u << 20);
}

// One parsed template executed from many threads at once.
TEST(Concurrency, SharedTemplate) {
  auto t = Template::ParseHTML("doc", "{{range .list}}<i>{{.}}</i>{{end}}{{.html}}");
  ASSERT_TRUE(t.ok());
  const Value data = Data();
  // Sized before any thread starts, so no string moves while a thread writes to it, and each
  // thread has one of its own. Only the template and the data are shared.
  std::vector<std::string> outs(8);
  std::vector<std::thread> threads;
  // The captured reference names the vector's element, not a loop copy, so it stays valid after
  // the loop moves on. The status is dropped because a failed run shows up as wrong text below.
  for (auto& o : outs) threads.emplace_back([&] { (void)t->Execute(data, o); });
  // All threads must be joined before the strings are read, and before t and data, which they hold
  // by reference, go out of scope.
  for (auto& th : threads) th.join();
  for (const auto& o : outs) EXPECT_EQ(o, "<i>a</i><i>b</i><i>c</i>&lt;b&gt;&amp;&#34;&#39;&lt;/b&gt;");
}

}  // namespace
}  // namespace ot::tmpl
