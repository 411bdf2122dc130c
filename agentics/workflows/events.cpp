/*
 * Builds the JSON payloads of stream events, converts stored events to their stream form, and
 * replaces characters the store refuses. The payload builders end in MustJSON, which gives "null"
 * in place of an error, so their callers have no failure to handle. Replayed passes a stored
 * event's Result on as the stream payload. StorableEvent sends the event's members through
 * StorableText and StorableJSON; the latter rewrites only what models::CheckStorableJSON refuses
 * and then checks its own output again. The only shared data is a constant table.
 */
#include "agentics/workflows/events.h"

#include <array>
#include <map>

namespace ot::workflows {
namespace {

struct DurableKind {
  std::string_view kind;
  bool durable;
};
// Live-only kinds are never stored; the others are found again by replaying the log.
constexpr std::array<DurableKind, 13> kDurable{{{"session", false},
                                                {"delta", false},
                                                {"thinking", false},
                                                {"tool_args", false},
                                                {"tool_call", false},
                                                {"phase", true},
                                                {"prompt", true},
                                                {"action", true},
                                                {"tool_done", true},
                                                {"pause", true},
                                                {"done", true},
                                                {"error", true},
                                                {"control", true}}};

// The std::map argument selects the MustJSON template, which encodes it, rather than the RawJSON
// overload, which expects JSON text already.
models::RawJSON SmallMap(std::string_view key, std::string_view value) {
  return MustJSON(std::map<std::string, std::string>{{std::string(key), std::string(value)}});
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the \uXXXX escape starting at text[at] (the backslash), or -1.
int EscapeAt(std::string_view text, size_t at) {
  // The length test comes first so that the reads below stay inside the text; StorableJSON relies
  // on it when it asks about a position past the end.
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int value = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    const int digit = HexValue(text[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

}  // namespace

bool Durable(const models::WorkflowStreamEventKind& kind) {
  for (const DurableKind& entry : kDurable) {
    if (entry.kind == kind.String()) return entry.durable;
  }
  // A kind missing from the table counts as live-only, so a new stored kind needs its own row
  // above.
  return false;
}

models::RawJSON MustJSON(const models::RawJSON& value) {
  Result<std::string> text = value.MarshalJSON();
  return models::RawJSON(text.ok() ? *text : "null");
}

models::RawJSON PhasePayload(std::string_view node, std::string_view model) {
  return MustJSON(std::map<std::string, std::string>{{"model", std::string(model)}, {"node", std::string(node)}});
}
models::RawJSON ActionPayload(std::string_view action) { return SmallMap("action", action); }
models::RawJSON ErrorPayload(std::string_view message) { return SmallMap("error", message); }

models::WorkflowStreamEvent Replayed(const models::WorkflowDurableEvent& event) {
  // Stored kinds without an arm below, such as "model" and "decision", replay as "phase".
  std::string_view kind = "phase";
  const std::string_view stored = event.Kind.String();
  if (stored == "node") {
    kind = event.Status == "done" ? "done" : "phase";
  } else if (stored == "tool") {
    kind = "tool_done";
  } else if (stored == "act") {
    kind = "action";
  } else if (stored == "pause" || stored == "error" || stored == "control") {
    // This view points into the event, which outlives it: the return statement copies it into a
    // string.
    kind = stored;
  }
  return models::WorkflowStreamEvent{.Kind = models::WorkflowStreamEventKind(std::string(kind)),
                                     .Seq = event.Seq,
                                     .Session = event.SessionID.String(),
                                     .Node = event.Node,
                                     .Branch = event.Branch,
                                     .Payload = event.Result};
}

models::RawJSON StorableJSON(const models::RawJSON& json) {
  // Storable text returns byte for byte, with its spacing and escapes as they were.
  if (json.empty() || models::CheckStorableJSON(json.String()).ok()) return json;
  const std::string_view text = json.String();
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      // Escapes have meaning only inside strings, so text between them is copied unchanged; a raw
      // NUL there is left for the final check to refuse.
      if (c == '"') in_string = true;
      out += c;
      continue;
    }
    if (c == '"') {
      in_string = false;
      out += c;
      continue;
    }
    if (c == '\0') {
      out += "\\ufffd";
      continue;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    const int unit = EscapeAt(text, i);
    if (unit < 0) {  // an escape of one character: copy it whole
      out += c;
      if (i + 1 < text.size()) out += text[++i];
      continue;
    }
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high) {
      const int next = EscapeAt(text, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(text.substr(i, 12));
        i += 11;
        continue;
      }
    }
    if (unit == 0 || high || low) {
      out += "\\ufffd";
    } else {
      out.append(text.substr(i, 6));
    }
    // Together with the loop's own ++i this steps over the six characters of the escape.
    i += 5;
  }
  // Replacing characters cannot mend text that is refused for another reason, so the whole value
  // becomes null.
  if (!models::CheckStorableJSON(out).ok()) return models::RawJSON("null");
  return models::RawJSON(std::move(out));
}

std::string StorableText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\0') {
      // These three bytes are U+FFFD in UTF-8, so each NUL makes the text two bytes longer.
      out += "\xEF\xBF\xBD";
    } else {
      out += c;
    }
  }
  return out;
}

models::WorkflowDurableEvent StorableEvent(models::WorkflowDurableEvent event) {
  for (std::string* text : {&event.Branch, &event.Node, &event.Edge, &event.Status, &event.Role, &event.Model,
                            &event.Tier, &event.StopReason, &event.EffectKey}) {
    if (text->find('\0') != std::string::npos) *text = StorableText(*text);
  }
  event.Result = StorableJSON(event.Result);
  event.Content = StorableJSON(event.Content);
  return event;
}

}  // namespace ot::workflows
