// The curated overlay `osi.yaml`: descriptions, AI context and metrics merged over the generated
// model at the end of every build, and the assistant's metrics appended to it.
//
//   OT_ASSIGN_OR_RETURN(std::optional<OSIOverlay> overlay, LoadOSIOverlay(dir + "/osi.yaml"));
//   OT_ASSIGN_OR_RETURN(int added, AppendMetrics(dir + "/osi.yaml", {{"orders_per_day", "...", "COUNT(*)"}}));
//
// Reading is strict (an undeclared key fails) and bounded (a regular file of at most
// kMaxOSIFileBytes, parsed under the YAML reader's depth and alias limits). Appends to one file
// are kept apart within the process by a lock per canonical path and written atomically.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/errors/error.h"
#include "core/osi/document.h"

namespace ot::osi {

// The largest model or overlay file read: curated text, never bulk data.
inline constexpr uint64_t kMaxOSIFileBytes = uint64_t{16} << 20;
inline constexpr std::string_view kOverlayFileName = "osi.yaml";

struct OSIOverlayDataset {
  std::string Name{};
  std::string Description{};
  std::optional<OSIAIContext> AIContext{};
  bool operator==(const OSIOverlayDataset&) const = default;
};

struct OSIOverlay {
  std::string Description{};
  std::optional<OSIAIContext> AIContext{};
  std::vector<OSIOverlayDataset> Datasets{};
  std::vector<OSIMetric> Metrics{};
  std::vector<std::string> AIGenerated{};
  bool operator==(const OSIOverlay&) const = default;
};

// Where a build takes its overlay from.
struct OverlayFolder {
  std::string Dir{};  // the file osi.yaml in this folder
};
struct NoOverlay {};
using OverlayInput = std::variant<OverlayFolder, NoOverlay>;

// An overlay that cannot be read, parsed or merged. Its text is Err's; find it with ot::As.
struct OverlayError {
  ot::Error Err;
  std::string Error() const { return Err.message(); }
};
// The error carrying an OverlayError around `err` (which stays reachable as its cause).
ot::Error MakeOverlayError(ot::Error err);

// A metric proposed by the assistant, its expression in ANSI SQL.
struct SuggestedMetric {
  std::string Name{};
  std::string Description{};
  std::string Expression{};
};

// The overlay at `path`; nullopt when the file does not exist. Failures are OverlayErrors around
// "reading OSI overlay: %w" or "parsing OSI overlay %s: %w". A file with no document (empty,
// comments only) is a present, empty overlay; only the first document is read.
Result<std::optional<OSIOverlay>> LoadOSIOverlay(const std::string& path);

// The overlay text of the file at `path` (named in messages), decoded strictly; failures as above.
Result<OSIOverlay> ParseOSIOverlay(std::string_view text, std::string_view path);

// The overlay an input names; "no OSI overlay input" for none of the two cases.
Result<std::optional<OSIOverlay>> LoadOverlay(const OverlayInput& input);

// Merges `overlay` over `model` in place (description, AI context, dataset texts, metrics first).
// Errors are the reason alone; the build wraps them in an OverlayError.
Status ApplyOSIOverlay(OSISemanticModel& model, const std::optional<OSIOverlay>& overlay);

// Three comment lines, then the overlay in block style. Error: "marshaling OSI overlay: %w".
Result<std::string> MarshalOSIOverlay(const OSIOverlay& overlay);

// Adds the suggestions that have a name, a non-blank expression and a name not yet present;
// returns how many. Nothing added: the file is not written. Errors: "append OSI metrics: %w".
Result<int> AppendMetrics(const std::string& path, const std::vector<SuggestedMetric>& suggestions);

// The description marked as the assistant's: "[from agent] " + the trimmed text.
std::string AgentMarkedDescription(std::string_view description);

// The names listed under ai_generated; empty for no overlay.
std::set<std::string> AIGeneratedNames(const std::optional<OSIOverlay>& overlay);

}  // namespace ot::osi
