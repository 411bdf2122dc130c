// Fuzz target for the replay fold: the input, split at 0x1e into events and each event at
// 0x1f into node, edge, model and result, is a stored log of a small graph with every node
// kind the fold reads without a tool (call, compute, branch, pause, done); the first part is
// the run input. The fold, the transcript readers and the pending tool calls must answer
// without a crash, an escaped exception or a sanitizer report.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agentics/workflows/builder.h"
#include "agentics/workflows/fold.h"
#include "agentics/workflows/transcript.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

struct Note {
  std::string Text{};
};

}  // namespace

namespace ot::jsonrecord {
template <>
struct Record<Note> {
  using R = Note;
  static constexpr std::string_view kName = "fuzz.Note";
  static constexpr auto kFields = std::tuple{Field("text", &R::Text)};
};
}  // namespace ot::jsonrecord

namespace {

using namespace ot;

const graph::Graph<Note>& TestGraph() {
  static const graph::Graph<Note> g = [] {
    workflows::Builder<Note> b("fuzz", 1);
    b.Node("talk", node::Call<Note>{.Recoverable = true,
                                    .ApplyResults = [](Note n, provider::Result r) {
                                      n.Text += r.Text;
                                      return n;
                                    },
                                    .ApplyModel = [](Note n, std::string m) {
                                      n.Text += m;
                                      return n;
                                    }});
    b.Node("grow", node::Compute<Note>{.Run = [](Note n) -> Result<Note> {
             if (n.Text.size() > 4096) throw std::length_error("too long");
             n.Text += "+";
             return n;
           }});
    b.Node("route", node::Branch<Note>{.Cases = {{.Name = "long", .When = [](Note n) { return n.Text.size() > 8; }}}});
    b.Node("ask", node::Pause<Note>{.Present = [](Note) -> Result<node::Ask> { return node::Ask{.ID = "q"}; },
                                    .Accept = [](Note n, node::Decision d) {
                                      n.Text += d.Body.String();
                                      return n;
                                    }});
    b.Node("end", node::Done{});
    b.Edge("talk", "call.done", "grow");
    b.Edge("talk", "call.failed", "route");
    b.Edge("grow", "compute.next", "route");
    b.Edge("route", "branch.case.long", "ask");
    b.Edge("route", "branch.else", "talk");
    b.Edge("ask", "pause.done", "end");
    b.Start("talk");
    return *b.Build();
  }();
  return g;
}

std::vector<std::string_view> Split(std::string_view text, char at) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t end = text.find(at, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts = Split(input, '\x1e');
  std::vector<models::WorkflowDurableEvent> events;
  for (size_t i = 1; i < parts.size() && events.size() < 64; ++i) {
    std::vector<std::string_view> fields = Split(parts[i], '\x1f');
    fields.resize(5);
    models::WorkflowDurableEvent e;
    e.Kind = models::WorkflowDurableEventKind(fields[4].empty() ? "model" : "tool");
    e.Node = std::string(fields[0]);
    e.Edge = std::string(fields[1]);
    e.Model = std::string(fields[2]);
    e.Result = models::RawJSON(std::string(fields[3]));
    e.Role = fields[4].empty() ? "" : "user";
    e.Content = models::RawJSON(std::string(fields[4]));
    events.push_back(std::move(e));
  }
  auto decode = [](const models::RawJSON& json) -> Result<Note> {
    Note n;
    OT_RETURN_IF_ERROR(jsonrecord::Unmarshal(json.String(), n));
    return n;
  };
  (void)workflows::Fold<Note>(TestGraph(), models::RawJSON(std::string(parts[0])), decode, events);
  (void)workflows::ContinuationOf(events);
  (void)workflows::PendingToolCallsOf(events);
  return 0;
}
