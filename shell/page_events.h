// The page's event subscriptions: the four event commands the page may call besides the shell's
// own six ("plugin:event|listen", "|unlisten", "|emit", "|emit_to"), without the toolkit.
//
//   PageEvents events;
//   Result<PageEvents::Outcome> done = events.Call("plugin:event|listen", {{"event", "sidecar-event"}});
//   for (const auto& d : events.Deliveries("sidecar-event", line)) run d.script in the page;
//
// A delivery is the script that hands one listener its event {"event", "id", "payload"}; the
// page's `window.ostrelDeliver` calls the listener's handler. Not thread-safe: the window uses it
// on the main loop only.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/status.h"
#include "base/canonjson/json.h"

namespace ot::shell {

class PageEvents {
 public:
  struct Outcome {
    canonjson::Value value{};               // what resolves the page's call
    std::vector<std::string> scripts{};  // deliveries an emit caused, to run in the page
  };

  static bool Known(std::string_view command);
  // Runs one of the four event commands; fails with the argument's fault.
  Result<Outcome> Call(std::string_view command, const canonjson::Value::Object& args);
  // The scripts that hand `payload` to every listener of `event`, in the order they listened.
  std::vector<std::string> Deliveries(const std::string& event, const canonjson::Value& payload) const;

 private:
  std::map<std::string, std::set<int64_t>> listeners_;
  int64_t next_id_ = 1;
};

}  // namespace ot::shell
