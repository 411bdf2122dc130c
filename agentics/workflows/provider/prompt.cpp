/*
 * Turns labelled segments into a Prompt and maps segment kinds to their names and formats. One
 * table, indexed by KindIndex, answers the lookups of SegmentKind in both directions. BuildPrompt
 * drops empty segments, stamps the rest with a digest, then sends stable ones to system blocks and
 * the others through AppendSection into one user turn.
 */
#include "agentics/workflows/provider/prompt.h"

#include <array>

#include "base/fingerprint/fingerprint.h"
#include "base/jsonrecord/record.h"
#include "base/printfmt/printfmt.h"

namespace ot::provider {

namespace {

using prompt_internal::KindIndex;

struct KindRow {
  std::string_view name;
  SegmentFormat format;
};

// Indexed by KindIndex.
constexpr std::array<KindRow, 28> kKindRows = {{
    {"system", "markdown"},    {"instructions", "markdown"}, {"schema", "json"},      {"scenario", "yaml"},
    {"template", "markdown"},  {"spec", "yaml"},             {"vars", "markdown"},    {"entities", "markdown"},
    {"cursor", "json"},        {"docs", "markdown"},         {"question", "markdown"}, {"issue", "markdown"},
    {"attempt", "markdown"},   {"rejection", "markdown"},    {"guidance", "markdown"}, {"fragment", "yaml"},
    {"edge", "markdown"},      {"brief", "markdown"},        {"request", "json"},     {"dataset", "markdown"},
    {"package", "json"},       {"files", "json"},            {"findings", "json"},    {"mapping", "json"},
    {"message", "markdown"},   {"page", "markdown"},         {"projection", "json"},  {"semantic-model", "yaml"},
}};
// Catches a missing row but not a misplaced one: a new kind needs its row at the same position as
// its enumerator, and SemanticModel must stay last.
static_assert(kKindRows.size() == size_t(KindIndex::SemanticModel) + 1, "one row per kind");

constexpr std::array<SegmentKind, kKindRows.size()> MakeKinds() {
  std::array<SegmentKind, kKindRows.size()> out{};
  for (size_t i = 0; i < out.size(); ++i) out[i] = SegmentKind(KindIndex(i));
  return out;
}
constexpr std::array<SegmentKind, kKindRows.size()> kKinds = MakeKinds();

// The first 8 bytes of the body's SHA-256, in hexadecimal.
std::string DigestOf(std::string_view body) {
  const std::array<uint8_t, 32> sum = fingerprint::Sha256(body);
  return fingerprint::Hex(sum.data(), 8);
}

void AppendSection(std::string& out, const Segment& segment) {
  std::string_view body = segment.Body;
  // Drops one final newline so that no blank line precedes the closing fence: a json body "{}\n"
  // becomes ```json, {} and ``` on three lines.
  if (body.ends_with('\n')) body.remove_suffix(1);
  const SegmentFormat format = segment.Kind.Format();
  if (format == "markdown") {
    out += printfmt::Sprintf("## %s\n\n%s\n", segment.Label, body);
  } else {
    out += printfmt::Sprintf("## %s\n\n```%s\n%s\n```\n", segment.Label, format, body);
  }
}

}  // namespace

std::span<const SegmentKind> SegmentKinds() { return kKinds; }

std::string_view SegmentKind::String() const { return kKindRows[size_t(index_)].name; }

SegmentFormat SegmentKind::Format() const { return kKindRows[size_t(index_)].format; }

ot::Result<std::string> SegmentKind::MarshalJSON() const { return jsonrecord::Marshal(std::string(String())); }

// Assigns only on a match, so a failed call leaves the kind unchanged.
Status SegmentKind::UnmarshalJSON(std::string_view json) {
  std::string name;
  OT_RETURN_IF_ERROR(jsonrecord::Unmarshal(json, name));
  for (const SegmentKind& kind : kKinds) {
    if (kind.String() == name) {
      *this = kind;
      return {};
    }
  }
  return printfmt::Errorf("unknown prompt segment kind %q", name);
}

Prompt BuildPrompt(const std::vector<Block>& system, const std::vector<Segment>& segments,
                   const std::vector<Message>& history) {
  std::vector<Segment> stable, volatile_;
  for (const Segment& segment : segments) {
    // Skipped before the stable segments are counted, so an empty last one cannot take the cache
    // mark with it.
    if (segment.Body.empty()) continue;
    Segment used = segment;
    // Covers the body as given: "a" and "a\n" get different digests even where they render alike.
    used.Digest = DigestOf(used.Body);
    (used.Stable ? stable : volatile_).push_back(std::move(used));
  }

  Prompt out;
  out.system_ = system;
  for (size_t i = 0; i < stable.size(); ++i) {
    out.system_.push_back({.Text = stable[i].Body, .Cache = i + 1 == stable.size()});
  }

  std::string turn;
  for (size_t i = 0; i < volatile_.size(); ++i) {
    // Each section already ends in a newline, so one more makes a blank line between sections.
    if (i > 0) turn += '\n';
    AppendSection(turn, volatile_[i]);
  }
  out.messages_ = history;
  out.messages_.push_back(TextMessage("user", std::move(turn)));

  // Must follow the loop above, which still reads stable.
  out.segments_ = std::move(stable);
  out.segments_.insert(out.segments_.end(), volatile_.begin(), volatile_.end());
  return out;
}

}  // namespace ot::provider
