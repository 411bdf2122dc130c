/*
 * Answers the page's event commands from a table that maps each event name to the ids listening to
 * it. Call checks the event name first, whatever the command, then adds an id, removes one, or has
 * Deliveries turn the matching ids into script texts. Nothing here runs a script: the texts go
 * back to the caller, who has to run them in the page.
 */
#include "shell/page_events.h"

#include <algorithm>

namespace ot::shell {
namespace {

using canonjson::Value;

constexpr std::string_view kListen = "plugin:event|listen";
constexpr std::string_view kUnlisten = "plugin:event|unlisten";
constexpr std::string_view kEmit = "plugin:event|emit";
constexpr std::string_view kEmitTo = "plugin:event|emit_to";

// Event names as the page's framework allows them: letters, digits, "-", "/", ":" and "_".
bool ValidName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

// A missing "event" and one that is not a string both become a null pointer, so they fail with the
// same message as a name with a forbidden character.
Result<std::string> EventName(const Value::Object& args, std::string_view command) {
  auto it = args.find("event");
  const std::string* name = it == args.end() ? nullptr : std::get_if<std::string>(&it->second.V);
  if (name == nullptr || !ValidName(*name))
    return Fail("invalid args `event` for command `" + std::string(command) +
                "`: expected an event name of letters, digits, -, /, : and _");
  return *name;
}

// A value that cannot be encoded becomes the text null, so the script built around it still
// parses.
std::string Json(const Value& value) { return canonjson::Encode(value, canonjson::HTML::kKeep).value_or("null"); }

}  // namespace

bool PageEvents::Known(std::string_view command) {
  return command == kListen || command == kUnlisten || command == kEmit || command == kEmitTo;
}

Result<PageEvents::Outcome> PageEvents::Call(std::string_view command, const Value::Object& args) {
  OT_ASSIGN_OR_RETURN(std::string event, EventName(args, command));
  if (command == kListen) {
    // One counter serves all event names and never goes back: a listen on "a" and then one on "b"
    // get 1 and 2, and an id that was unlistened is not handed out again.
    const int64_t id = next_id_++;
    listeners_[event].insert(id);
    return Outcome{.value = Value(id)};
  }
  if (command == kUnlisten) {
    auto it = args.find("eventId");
    const int64_t* id = it == args.end() ? nullptr : std::get_if<int64_t>(&it->second.V);
    if (id == nullptr) return Fail("invalid args `eventId` for command `plugin:event|unlisten`: expected an integer");
    // An unknown event or id is no error; the call still resolves to null. The emptied set is
    // removed so the map keeps no names without listeners.
    if (auto found = listeners_.find(event); found != listeners_.end()) {
      found->second.erase(*id);
      if (found->second.empty()) listeners_.erase(found);
    }
    return Outcome{.value = Value(nullptr)};
  }
  auto payload = args.find("payload");
  const Value body = payload == args.end() ? Value(nullptr) : payload->second;
  if (command == kEmitTo) {
    // The one window is the only target there is.
    auto target = args.find("target");
    const std::string* label = target == args.end() ? nullptr : std::get_if<std::string>(&target->second.V);
    if (label == nullptr) return Fail("invalid args `target` for command `plugin:event|emit_to`: expected a label");
    if (*label != "main") return Outcome{.value = Value(nullptr)};
  }
  return Outcome{.value = Value(nullptr), .scripts = Deliveries(event, body)};
}

std::vector<std::string> PageEvents::Deliveries(const std::string& event, const Value& payload) const {
  std::vector<std::string> scripts;
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return scripts;
  const std::string name = Json(Value(event)), body = Json(payload);
  // The set iterates in ascending id order, and ids only grow, so this is also the order of
  // listening.
  for (int64_t id : it->second) {
    const std::string message = "{\"event\":" + name + ",\"id\":" + std::to_string(id) + ",\"payload\":" + body + "}";
    scripts.push_back("window.ostrelDeliver && window.ostrelDeliver(" + message + ")");
  }
  return scripts;
}

}  // namespace ot::shell
