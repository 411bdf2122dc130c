// Prompts built from named segments.
//
//   provider::Prompt prompt = provider::BuildPrompt(
//       {}, {{.Kind = provider::KindInstructions, .Label = "Instructions", .Body = text, .Stable = true},
//            {.Kind = provider::KindQuestion, .Label = "Question", .Body = question}},
//       history);
//   request.System = prompt.System();      // stable segments, the last one marked for caching
//   request.Messages = prompt.Messages();  // the history and one new user turn
//
// Stable segments (the same on every turn) become system blocks the vendor may cache; the
// others are rendered as Markdown sections of one new user message. Every segment used gets
// a digest of its body so that a session's log can tell which parts of a prompt changed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agentics/workflows/provider/message.h"
#include "base/errors/error.h"

namespace ot::provider {

namespace prompt_internal {
// Positions in the table of kinds (prompt.cpp); only the named kinds below exist.
enum class KindIndex : uint8_t {
  System, Instructions, Schema, Scenario, Template, Spec, Variables, Entities, Cursor, Docs,
  Question, Issue, Attempt, Rejection, Guidance, Fragment, Edge, Brief, Request, Dataset,
  Package, Files, Findings, Mapping, Message, Page, Projection, SemanticModel,
};
}  // namespace prompt_internal

// How a segment's body is shown to the model: "markdown" as it is, "json" and "yaml" fenced.
using SegmentFormat = std::string_view;

// What a segment is. Its JSON form is its name alone.
class SegmentKind {
 public:
  constexpr SegmentKind() = default;
  constexpr explicit SegmentKind(prompt_internal::KindIndex index) : index_(index) {}

  std::string_view String() const;
  SegmentFormat Format() const;
  ot::Result<std::string> MarshalJSON() const;
  // "unknown prompt segment kind %q" for a name that is no kind's.
  Status UnmarshalJSON(std::string_view json);
  friend bool operator==(const SegmentKind&, const SegmentKind&) = default;

 private:
  prompt_internal::KindIndex index_ = prompt_internal::KindIndex::System;
};

inline constexpr SegmentKind KindSystem{prompt_internal::KindIndex::System};
inline constexpr SegmentKind KindInstructions{prompt_internal::KindIndex::Instructions};
inline constexpr SegmentKind KindSchema{prompt_internal::KindIndex::Schema};
inline constexpr SegmentKind KindScenario{prompt_internal::KindIndex::Scenario};
inline constexpr SegmentKind KindTemplate{prompt_internal::KindIndex::Template};
inline constexpr SegmentKind KindSpec{prompt_internal::KindIndex::Spec};
inline constexpr SegmentKind KindVariables{prompt_internal::KindIndex::Variables};  // named "vars"
inline constexpr SegmentKind KindEntities{prompt_internal::KindIndex::Entities};
inline constexpr SegmentKind KindCursor{prompt_internal::KindIndex::Cursor};
inline constexpr SegmentKind KindDocs{prompt_internal::KindIndex::Docs};
inline constexpr SegmentKind KindQuestion{prompt_internal::KindIndex::Question};
inline constexpr SegmentKind KindIssue{prompt_internal::KindIndex::Issue};
inline constexpr SegmentKind KindAttempt{prompt_internal::KindIndex::Attempt};
inline constexpr SegmentKind KindRejection{prompt_internal::KindIndex::Rejection};
inline constexpr SegmentKind KindGuidance{prompt_internal::KindIndex::Guidance};
inline constexpr SegmentKind KindFragment{prompt_internal::KindIndex::Fragment};
inline constexpr SegmentKind KindEdge{prompt_internal::KindIndex::Edge};
inline constexpr SegmentKind KindBrief{prompt_internal::KindIndex::Brief};
inline constexpr SegmentKind KindRequest{prompt_internal::KindIndex::Request};
inline constexpr SegmentKind KindDataset{prompt_internal::KindIndex::Dataset};
inline constexpr SegmentKind KindPackage{prompt_internal::KindIndex::Package};
inline constexpr SegmentKind KindFiles{prompt_internal::KindIndex::Files};
inline constexpr SegmentKind KindFindings{prompt_internal::KindIndex::Findings};
inline constexpr SegmentKind KindMapping{prompt_internal::KindIndex::Mapping};
inline constexpr SegmentKind KindMessage{prompt_internal::KindIndex::Message};
inline constexpr SegmentKind KindPage{prompt_internal::KindIndex::Page};
inline constexpr SegmentKind KindProjection{prompt_internal::KindIndex::Projection};
inline constexpr SegmentKind KindSemanticModel{prompt_internal::KindIndex::SemanticModel};

// Every kind, in table order.
std::span<const SegmentKind> SegmentKinds();

// One named part of a prompt. Stable is not part of the JSON form.
struct Segment {
  SegmentKind Kind{};
  std::string Label{};
  std::string Body{};
  std::string Digest{};  // 16 lowercase hexadecimal digits, set by BuildPrompt
  bool Stable = false;
  friend bool operator==(const Segment&, const Segment&) = default;
};

class Prompt {
 public:
  const std::vector<Block>& System() const { return system_; }
  const std::vector<Message>& Messages() const { return messages_; }
  // The segments used (empty bodies dropped), stable ones first, each with its digest.
  const std::vector<Segment>& Segments() const { return segments_; }

 private:
  friend Prompt BuildPrompt(const std::vector<Block>&, const std::vector<Segment>&, const std::vector<Message>&);
  std::vector<Block> system_;
  std::vector<Message> messages_;
  std::vector<Segment> segments_;
};

// The prompt of one call: the given system blocks and one block per stable segment (the last
// of these marked for caching), the history and one new user message of the volatile
// segments (present even when it is empty). Never fails; the arguments are not changed.
Prompt BuildPrompt(const std::vector<Block>& system, const std::vector<Segment>& segments,
                   const std::vector<Message>& history);

}  // namespace ot::provider
