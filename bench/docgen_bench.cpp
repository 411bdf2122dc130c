// Rendering the default HTML layout for 20 documents of 12 fields each, beside its limit: a
// hand-written string builder that appends the same page's constant text and escaped values.
// The builder's output is checked equal to the layout's before the runs; the ratio of the two
// times is printed after them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "features/docgen/docgen.h"
#include "features/docgen/internal.h"

namespace ot::docgen {
namespace {

constexpr int kDocuments = 20;
constexpr int kFields = 12;

// Claims that every machine exists and has no instances, which is enough for a spec whose single
// section lists the document's own fields.
class Source : public DataSource {
 public:
  bool HasMachine(std::string_view) const override { return true; }
  ot::Result<std::vector<Instance>> Instances(std::string_view, int) const override { return std::vector<Instance>{}; }
};

// The fields section has to stay first, because HandWritten reads its rows from sections[0].
DocSpec Spec() {
  DocSpec spec;
  spec.name = "record";
  spec.entity = "Person";
  Section fields;
  fields.type = "fields";
  fields.heading = "Details";
  for (int f = 0; f < kFields; ++f)
    fields.fields.push_back({"field_" + std::to_string(f), "Field " + std::to_string(f)});
  spec.sections.push_back(fields);
  return spec;
}

std::vector<Instance> Instances() {
  std::vector<Instance> out;
  for (int d = 0; d < kDocuments; ++d) {
    Instance instance{{"ID", "P-" + std::to_string(d)}};
    for (int f = 0; f < kFields; ++f) {
      // Cycles through an integer, a text that needs escaping and a double. For document 2,
      // field_3 is 203, field_4 is "value <2> & co" and field_5 is 2 + 5/7.
      if (f % 3 == 0)
        instance["field_" + std::to_string(f)] = int64_t{d * 100 + f};
      else if (f % 3 == 1)
        instance["field_" + std::to_string(f)] = "value <" + std::to_string(d) + "> & co";
      else
        instance["field_" + std::to_string(f)] = d + f / 7.0;
    }
    out.push_back(std::move(instance));
  }
  return out;
}

// Has to yield the layout's escapes byte for byte, or the comparison before the timed loop aborts.
// "value <3> & co" becomes "value &lt;3&gt; &amp; co".
void Escape(const std::string& s, std::string& out) {
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
}

// The page's constant text, cut once from a rendered page (not timed).
struct Parts {
  std::string head;     // up to the title
  std::string mid;      // between the title and the h1's title
  std::string section;  // from the h1's end to the first row
  std::string tail;     // after the last row
};

// Needs a page that holds the title at least twice, spelled exactly as passed, so a title with
// characters that get escaped does not suit. The page must also have at least one field row.
Parts Cut(const std::string& page, const std::string& title) {
  Parts p;
  size_t t1 = page.find(title);
  p.head = page.substr(0, t1);
  size_t t2 = page.find(title, t1 + title.size());
  p.mid = page.substr(t1 + title.size(), t2 - t1 - title.size());
  // The marker's leading line feed belongs to the row, not to the section text, since HandWritten
  // emits it with each row.
  size_t rows = page.find("\n<div><dt>");
  p.section = page.substr(t2 + title.size(), rows - t2 - title.size());
  // 11 is the length of "</dd></div>", so the tail starts just past the last row's closing tags.
  size_t end = page.rfind("</dd></div>") + 11;
  p.tail = page.substr(end);
  return p;
}

std::string HandWritten(const Parts& parts, const DocSpec& spec, const Instance& instance, const std::string& title) {
  std::string out;
  // The 2048 is an estimate for the section text, both titles and the rows; a longer page only
  // costs a reallocation.
  out.reserve(parts.head.size() + parts.mid.size() + parts.tail.size() + 2048);
  out += parts.head;
  Escape(title, out);
  out += parts.mid;
  Escape(title, out);
  out += parts.section;
  for (const FieldRef& f : spec.sections[0].fields) {
    out += "\n<div><dt>";
    Escape(f.label, out);
    out += "</dt><dd>";
    auto it = instance.find(f.key);
    // A key absent from the instance is formatted as a default Value rather than skipped, so every
    // field still gets its row. The cost of FormatValue stays in this side's time.
    Escape(FormatValue(it == instance.end() ? tmpl::Value() : it->second), out);
    out += "</dd></div>";
  }
  out += parts.tail;
  return out;
}

void BM_DefaultLayout20(benchmark::State& state) {
  const DocSpec spec = Spec();
  const std::vector<Instance> instances = Instances();
  Source source;
  PromptCompleter completer;
  for (auto _ : state) {
    for (const Instance& instance : instances) {
      // The title is computed inside the timed loop here and in the hand-written benchmark, so
      // both pay for it.
      auto html =
          RenderDefaultHTML(Context::Background(), spec, instance, source, completer, DocumentTitle(spec, instance));
      benchmark::DoNotOptimize(html);
    }
  }
  state.SetItemsProcessed(state.iterations() * kDocuments);
}
BENCHMARK(BM_DefaultLayout20);

void BM_HandWrittenPage20(benchmark::State& state) {
  const DocSpec spec = Spec();
  const std::vector<Instance> instances = Instances();
  Source source;
  PromptCompleter completer;
  const std::string title0 = DocumentTitle(spec, instances[0]);
  // The constant text comes from document 0 only. The loop below proves that it fits the other
  // documents as well, by comparing whole pages for all 20.
  const Parts parts =
      Cut(*RenderDefaultHTML(Context::Background(), spec, instances[0], source, completer, title0), title0);
  for (const Instance& instance : instances) {
    const std::string title = DocumentTitle(spec, instance);
    if (HandWritten(parts, spec, instance, title) !=
        *RenderDefaultHTML(Context::Background(), spec, instance, source, completer, title)) {
      std::fprintf(stderr, "the hand-written page differs from the layout's\n");
      std::abort();
    }
  }
  for (auto _ : state) {
    for (const Instance& instance : instances) {
      std::string html = HandWritten(parts, spec, instance, DocumentTitle(spec, instance));
      benchmark::DoNotOptimize(html);
    }
  }
  // Counts documents, not iterations, so the reported rate is documents per second.
  state.SetItemsProcessed(state.iterations() * kDocuments);
}
BENCHMARK(BM_HandWrittenPage20);

// Prints the usual console output and also keeps each benchmark's time, so that main can compare
// two of them once all runs are over.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Aggregate runs such as means are skipped. With repetitions, each one overwrites the last,
      // so the final repetition's time is what remains.
      if (run.run_type == Run::RT_Iteration) seconds_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Returns 0 for a benchmark that did not run, for instance because a filter left it out.
  double Time(const std::string& name) const {
    const auto found = seconds_.find(name);
    return found == seconds_.end() ? 0 : found->second;
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace
}  // namespace ot::docgen

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has already taken out the flags it knows, so whatever is left is an error.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ot::docgen::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double layout = reporter.Time("BM_DefaultLayout20");
  const double limit = reporter.Time("BM_HandWrittenPage20");
  // Printed only if both benchmarks ran, which also rules out dividing by zero. Both use the
  // default time unit, so the units cancel: 300 against 100 prints 3.00x.
  if (layout > 0 && limit > 0) std::printf("Default layout / hand-written page: %.2fx the time\n", layout / limit);
  benchmark::Shutdown();
  return 0;
}
