// The material a workflow hands a model about a scenario, as ordered prompt segments.
//
//   AskSource ask{.Scenario = yaml, .Entities = counts, .Question = "Why do orders stall?"};
//   provider::Prompt prompt = provider::BuildPrompt(system, ask.Segments(), history);
//
// AskSource serves questions (explain-entity, review-scenario, suggest-events), FixSource edits
// (edit and template-edit). Segments with empty bodies are dropped later by BuildPrompt.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "agentics/workflows/provider/prompt.h"

namespace ot::graphs {

// Entity counts of an experiment.
struct Instances {
  long long Total = 0;
  std::map<std::string, long long> ByState{};
  std::map<std::string, long long> ByEntity{};
};

// One problem: line and column 1-based when known, 0 otherwise.
struct Diagnostic {
  int Line = 0;
  int Column = 0;
  std::string Message{};
  std::string Code{};
  std::string Path{};
  std::string Rule{};
};

// One earlier candidate and why it was refused.
struct Attempt {
  std::string Candidate{};
  std::vector<Diagnostic> Diagnostics{};
};

struct AskSource {
  std::string Scenario{};
  Instances Entities{};
  std::string CursorBody{};
  std::string DocsBody{};
  std::string Question{};

  std::vector<provider::Segment> Segments() const;
};

struct FixSource {
  std::string Instruction{};
  // The editor selection, resolved context and graph-edge focus, already as segments: the
  // edit workflow builds them from its editor records and they stand here in that order.
  std::vector<provider::Segment> EditorFocus{};
  std::string Scenario{};
  std::string Template{};
  Diagnostic Issue{};
  std::string Fragment{};
  std::string FragmentLabel{};
  std::string DocsBody{};
  std::string Guidance{};
  std::vector<Attempt> Prior{};  // oldest first

  std::vector<provider::Segment> Segments() const;
};

// The scenario cut to 32,768 bytes at a character boundary, with a note when it was cut.
std::string ShortenScenario(const std::string& yaml);
std::string FormatInstances(const Instances& instances);
std::string FormatDiagnostic(const Diagnostic& diagnostic);
// The candidate of attempt n (1-based) and, when it has diagnostics, why it was rejected.
std::vector<provider::Segment> AttemptSegments(int n, const Attempt& attempt);

}  // namespace ot::graphs
