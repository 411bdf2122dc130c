// Fuzz target for base/template and the document templates of features/docgen: the input is a
// template as a user or a model writes it. It is parsed by the text and the HTML engine and
// executed over a small data tree by both, instrumented for provenance (HTML and Typst) and
// run as a Typst template. Errors returned as values are expected; a crash, leak, hang,
// sanitizer report or broken invariant below is a bug.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/template/template.h"
#include "features/docgen/docgen.h"
#include "features/docgen/internal.h"

namespace {

using ot::tmpl::Value;

const Value& Data() {
  static const Value data(Value::Map{
      {"Title", "A <b>\"title\"</b> & 'more'"},
      {"EntityID", "C-1"},
      {"Fields", Value::Map{{"name", "Ada\n= x"},
                            {"n", int64_t{12}},
                            {"f", 12.5},
                            {"yes", true},
                            {"url", "javascript:alert(1)"},
                            {"list", Value::List{"a", int64_t{2}, Value()}}}},
      {"Lookups", Value::Map{{"Issuer", Value::Map{{"name", "Org // x"}}}}},
      {"Narratives", Value::Map{{"Summary", "#set text(red)"}}},
  });
  return data;
}

ot::tmpl::ExecOptions Bounded() {
  ot::tmpl::ExecOptions options;
  options.max_output = 1 << 20;
  options.max_steps = 100'000;
  return options;
}

void RunText(std::string_view text) {
  auto t = ot::tmpl::Template::Parse("fuzz", text);
  if (!t.ok()) return;
  std::string out;
  (void)t->Execute(Data(), out, Bounded());
  std::string typst;
  (void)ot::docgen::ExecuteTypst(*t, Data(), typst);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  RunText(text);
  if (auto html = ot::tmpl::Template::ParseHTML("fuzz", text); html.ok()) {
    std::string out;
    (void)html->Execute(Data(), out, Bounded());
  }
  // A template that parses still parses once instrumented, and one that does not comes back
  // unchanged.
  const bool parses = ot::tmpl::Template::Parse("fuzz", text).ok();
  for (const std::string& instrumented :
       {ot::docgen::InstrumentHTMLTemplate(text), ot::docgen::InstrumentTypstTemplate(text)}) {
    if (!parses && instrumented != text) __builtin_trap();
    RunText(instrumented);
  }
  return 0;
}
