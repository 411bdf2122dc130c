/*
 * Turns a scenario and what surrounds it into labelled prompt segments in a fixed order. Each
 * Segments method puts the stable parts first, and the Format helpers write counts and diagnostics
 * as plain text. FixSource also replays earlier attempts through AttemptSegments, whose rejection
 * text uses the same FormatDiagnostic as the issue itself. Nothing here keeps state between calls.
 */
#include "agentics/graphs/prompt_sources.h"

#include "base/printfmt/printfmt.h"

namespace ot::graphs {
namespace {

constexpr size_t kScenarioBytes = 32768;

// The map iterates in key order, so the same counts give the same text whatever order they were
// inserted in.
std::string CountLines(const std::map<std::string, long long>& counts) {
  std::string out;
  for (const auto& [name, count] : counts) out += printfmt::Sprintf("  %s: %d\n", name, count);
  return out;
}

}  // namespace

std::string ShortenScenario(const std::string& yaml) {
  if (yaml.size() <= kScenarioBytes) return yaml;
  // `cut` indexes the first byte to drop, which exists because the text is longer than the limit.
  // If a three-byte character starts at 32,767, byte 32,768 is a continuation byte, so the cut
  // moves back to 32,767 and the whole character goes.
  size_t cut = kScenarioBytes;
  // Never split a character: step back over continuation bytes.
  while (cut > 0 && (static_cast<unsigned char>(yaml[cut]) & 0xC0) == 0x80) --cut;
  // The note comes on top of the limit, so the result can be longer than kScenarioBytes.
  return yaml.substr(0, cut) + "\n\u2026 (truncated: the rest of the document is not shown)";
}

std::string FormatInstances(const Instances& instances) {
  std::string out = printfmt::Sprintf("Total entities: %d\n", instances.Total);
  if (!instances.ByEntity.empty()) out += "\nBy type:\n" + CountLines(instances.ByEntity);
  if (!instances.ByState.empty()) out += "\nBy state:\n" + CountLines(instances.ByState);
  return out;
}

std::string FormatDiagnostic(const Diagnostic& diagnostic) {
  std::string out;
  if (!diagnostic.Code.empty()) out += printfmt::Sprintf("[%s] ", diagnostic.Code);
  out += printfmt::Sprintf("line %d, column %d: %s", diagnostic.Line, diagnostic.Column, diagnostic.Message);
  if (!diagnostic.Path.empty()) out += printfmt::Sprintf(" (at %s)", diagnostic.Path);
  // Depends on Rule alone: with no code the line reads "Rule : a rule".
  if (!diagnostic.Rule.empty()) out += printfmt::Sprintf("\nRule %s: %s", diagnostic.Code, diagnostic.Rule);
  return out;
}

std::vector<provider::Segment> AttemptSegments(int n, const Attempt& attempt) {
  std::vector<provider::Segment> out = {
      {.Kind = provider::KindAttempt, .Label = printfmt::Sprintf("Attempt %d", n), .Body = attempt.Candidate}};
  if (attempt.Diagnostics.empty()) return out;
  std::string body;
  for (const Diagnostic& d : attempt.Diagnostics) body += "- " + FormatDiagnostic(d) + "\n";
  out.push_back({.Kind = provider::KindRejection, .Label = printfmt::Sprintf("Attempt %d rejected because", n),
                 .Body = body});
  return out;
}

std::vector<provider::Segment> AskSource::Segments() const {
  std::vector<provider::Segment> out;
  if (!Scenario.empty()) {
    out.push_back({.Kind = provider::KindScenario, .Label = "Scenario", .Body = ShortenScenario(Scenario), .Stable = true});
  }
  // The total decides, not the maps: filled maps with a total of 0 or less add nothing.
  if (Entities.Total > 0) {
    out.push_back({.Kind = provider::KindEntities, .Label = "Entities", .Body = FormatInstances(Entities)});
  }
  if (!CursorBody.empty()) out.push_back({.Kind = provider::KindCursor, .Label = "Cursor", .Body = CursorBody});
  if (!DocsBody.empty()) out.push_back({.Kind = provider::KindDocs, .Label = "Reference", .Body = DocsBody});
  // Added even when empty, so the result has at least one segment.
  out.push_back({.Kind = provider::KindQuestion, .Label = "Question", .Body = Question});
  return out;
}

std::vector<provider::Segment> FixSource::Segments() const {
  std::vector<provider::Segment> out;
  if (!Scenario.empty()) {
    // Unlike in AskSource, the scenario goes in whole.
    out.push_back({.Kind = provider::KindScenario, .Label = "Scenario", .Body = Scenario, .Stable = true});
  }
  if (!Template.empty()) {
    out.push_back({.Kind = provider::KindTemplate, .Label = "Template", .Body = Template, .Stable = true});
  }
  if (!Instruction.empty()) {
    out.push_back({.Kind = provider::KindQuestion, .Label = "Instruction", .Body = Instruction});
  }
  out.insert(out.end(), EditorFocus.begin(), EditorFocus.end());
  // The message marks an issue as set; a line or code without one is not shown.
  if (!Issue.Message.empty()) {
    out.push_back({.Kind = provider::KindIssue, .Label = "Issue", .Body = FormatDiagnostic(Issue)});
  }
  if (!Fragment.empty()) out.push_back({.Kind = provider::KindFragment, .Label = FragmentLabel, .Body = Fragment});
  if (!DocsBody.empty()) out.push_back({.Kind = provider::KindDocs, .Label = "Reference", .Body = DocsBody});
  if (!Guidance.empty()) {
    out.push_back({.Kind = provider::KindGuidance, .Label = "Guidance", .Body = "The author's guidance: " + Guidance});
  }
  for (size_t i = 0; i < Prior.size(); ++i) {
    std::vector<provider::Segment> attempt = AttemptSegments(static_cast<int>(i + 1), Prior[i]);
    out.insert(out.end(), attempt.begin(), attempt.end());
  }
  return out;
}

}  // namespace ot::graphs
