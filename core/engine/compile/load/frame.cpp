/*
 * Picks the reads an operation uses from its authored frame text, or from the defaults of its kind
 * when that text is empty or refused.
 */
#include "core/engine/compile/load/frame.h"

#include <optional>
#include <string>

#include "core/engine/compile/load/rules.h"

namespace ot::load {

Status ResolveFrame(std::string_view authored, model::Reads defaults, bool reads_store, issue::LazyPath at,
                    LazyText site, issue::Warnings& warnings, ResolvedFrame& resolved) {
  // Set before any return, so a reused result object never keeps an earlier frame or Declared
  // flag.
  resolved = ResolvedFrame{.Reads = defaults};
  if (authored.empty()) return {};
  const std::optional<model::Frame> frame = model::ParseFrame(authored);
  if (!frame) {
    const std::string valid = model::String(model::Frame::kSnapshot) + ", " + model::String(model::Frame::kLive);
    return issue::Violation{ruleFrameValue, at, {site.Get(), std::string(authored), valid}}.AsError();
  }
  resolved = ResolvedFrame{.Reads = model::Both(*frame), .Frame = *frame, .Declared = true};
  // Only a warning: the frame above stays in `resolved` and the status is still ok.
  if (!reads_store) {
    warnings.push_back(issue::Violation{ruleFrameNoReads, at, {"a " + site.Get(), model::String(*frame)}});
  }
  return {};
}

}  // namespace ot::load
