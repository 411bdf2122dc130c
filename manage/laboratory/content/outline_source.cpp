// The lenient outline of a YAML text: what the longest readable prefix of the text declares.
#include <map>
#include <string>
#include <vector>

#include "base/yaml/yaml.h"
#include "manage/laboratory/content/outline.h"

namespace ot::content {
namespace {

// The narrow record read from the text; every other key is ignored.
struct LenientAction {
  // Compared exactly with "transition"; "Transition" does not count.
  std::string type;
  std::string state;
};
struct LenientEvent {
  std::string name;
  std::vector<LenientAction> actions;
};
struct LenientState {
  std::vector<LenientEvent> events;
};
// The map sorts states by name, so their order in the text is lost; the events inside a state keep
// theirs.
struct LenientMachine {
  std::map<std::string, LenientState> states;
};
struct LenientScenario {
  std::string name;
  std::map<std::string, LenientMachine> state_machines;
};

}  // namespace
}  // namespace ot::content

namespace cn = ot::content;
// A specialisation must be declared in a namespace that encloses its template, which is why the
// unnamed namespace closes above and opens again below. The lenient types stay reachable through
// cn within this translation unit.
template <>
struct ot::yaml::Record<cn::LenientAction> {
  static constexpr std::string_view kName = "content.lenientAction";
  static constexpr auto kFields =
      std::tuple{Field("type", &cn::LenientAction::type), Field("state", &cn::LenientAction::state)};
};
template <>
struct ot::yaml::Record<cn::LenientEvent> {
  static constexpr std::string_view kName = "content.lenientEvent";
  static constexpr auto kFields =
      std::tuple{Field("name", &cn::LenientEvent::name), Field("actions", &cn::LenientEvent::actions)};
};
template <>
struct ot::yaml::Record<cn::LenientState> {
  static constexpr std::string_view kName = "content.lenientState";
  static constexpr auto kFields = std::tuple{Field("events", &cn::LenientState::events)};
};
template <>
struct ot::yaml::Record<cn::LenientMachine> {
  static constexpr std::string_view kName = "content.lenientMachine";
  static constexpr auto kFields = std::tuple{Field("states", &cn::LenientMachine::states)};
};
template <>
struct ot::yaml::Record<cn::LenientScenario> {
  static constexpr std::string_view kName = "content.lenientScenario";
  static constexpr auto kFields = std::tuple{Field("name", &cn::LenientScenario::name),
                                             Field("state_machines", &cn::LenientScenario::state_machines)};
};

namespace ot::content {
namespace {

// Bounds the work on a text with many errors, since each attempt decodes the remaining text from
// its start.
constexpr int kMaxAttempts = 8;

// Adds the name's length in bytes to the counts of machines, states and events; actions do not
// count. The name "Broken" with one machine of 17 states, one event each, scores 6 + 1 + 17 + 17 =
// 41.
size_t Score(const LenientScenario& s) {
  size_t score = s.name.size() + s.state_machines.size();
  for (const auto& [name, machine] : s.state_machines) {
    score += machine.states.size();
    for (const auto& [state_name, state] : machine.states) score += state.events.size();
  }
  return score;
}

// The number right after the first "line " of an error text, or 0.
size_t ErrorLine(std::string_view text) {
  size_t at = text.find("line ");
  if (at == std::string_view::npos) return 0;
  size_t n = 0;
  bool any = false;
  for (at += 5; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    // Up to this bound n * 10 + 9 still fits in size_t, so the next step cannot wrap.
    if (n > (SIZE_MAX - 9) / 10) return 0;  // no text has that many lines
    n = n * 10 + static_cast<size_t>(text[at] - '0');
    any = true;
  }
  return any ? n : 0;
}

// The pieces are views into `text` and die with it. A final line break yields an extra empty line,
// "a\n" giving "a" and "", and an empty text gives one empty line.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::string_view TrimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Decodes the text, remembers the best record so far, and on an error retries with the lines
// before the one named in the message. It ends on a clean decode, on an unusable line number or
// after the last attempt.
LenientScenario ReadLeniently(std::string_view text) {
  LenientScenario best;
  size_t best_score = 0;
  std::string current(text);
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    // Each decode goes through the YAML reader's own bounds on size, depth and aliases.
    yaml::Document doc;
    LenientScenario read;
    Status decoded = yaml::DecodeText(current, doc, read);
    // The record is scored even when decoding failed, because a type error can leave good values
    // around it. A tie keeps the earlier attempt, which saw more text.
    if (size_t score = Score(read); score > best_score) {
      best = std::move(read);
      best_score = score;
    }
    if (decoded.ok()) break;
    size_t line = ErrorLine(decoded.error().message());
    std::vector<std::string_view> lines = Lines(current);
    if (line < 2 || line > lines.size()) break;
    std::string prefix;
    for (size_t i = 0; i + 1 < line; ++i) {
      if (i > 0) prefix += '\n';
      prefix += lines[i];
    }
    // `lines` points into `current`, so the prefix is built apart and replaces it only once the
    // copying is done.
    current = std::move(prefix);
  }
  return best;
}

}  // namespace

ScenarioModelUnsafe ProjectScenarioSource(std::string_view yaml_document) {
  const LenientScenario read = ReadLeniently(TrimSpace(yaml_document));
  ScenarioModelUnsafe out{.Name = read.name};
  for (const auto& [machine_name, machine] : read.state_machines) {  // maps: byte order of names
    MachineProjection m{.Name = machine_name};
    for (const auto& [state_name, state] : machine.states) {
      StateProjection s{.Name = state_name};
      for (const LenientEvent& event : state.events) {
        // Trimming serves only this test: a blank name is skipped, while " spaced " keeps its
        // spaces in the outline.
        if (TrimSpace(event.name).empty()) continue;
        TransitionProjection t{.Event = event.name};
        for (const LenientAction& action : event.actions) {
          // The first transition with a target wins. For the actions update to X, transition
          // without a state, transition to A, the result is A; if none fits, To stays empty.
          if (action.type == "transition" && !action.state.empty()) {
            t.To = action.state;
            break;
          }
        }
        s.Transitions.push_back(std::move(t));
      }
      m.States.push_back(std::move(s));
    }
    out.Machines.push_back(std::move(m));
  }
  return out;
}

}  // namespace ot::content
