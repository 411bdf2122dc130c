/*
 * Converts a frame to its word and back; UnmarshalText parses through ParseFrame, so both accept
 * the same texts.
 */
#include "core/engine/model/reads.h"

#include "base/printfmt/printfmt.h"

namespace ot::model {

std::string String(Frame frame) {
  switch (frame) {
    case Frame::kSnapshot:
      return "snapshot";
    case Frame::kLive:
      return "live";
  }
  // Both named cases return, so only a value cast from outside the enum gets here.
  return printfmt::Sprintf("Frame(%d)", static_cast<int>(frame));
}

std::string MarshalText(Frame frame) { return String(frame); }

std::optional<Frame> ParseFrame(std::string_view text) {
  if (text == "snapshot") return Frame::kSnapshot;
  if (text == "live") return Frame::kLive;
  return std::nullopt;
}

Status UnmarshalText(std::string_view text, Frame& out) {
  auto frame = ParseFrame(text);
  if (!frame) return Fail(printfmt::Errorf("unknown frame %q", text));
  out = *frame;
  return {};
}

Reads Both(Frame frame) { return Reads{.Own = frame, .Other = frame}; }

}  // namespace ot::model
