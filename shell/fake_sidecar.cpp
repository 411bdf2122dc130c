// A scripted stand-in for `ot-desktop` in the shell's tests. FAKE_MODE picks its part:
//   "serve"    progress "Opening records", "Opening the lab", then the ready line; answers requests
//              by their "operation" (below); at the end of its input waits FAKE_EXIT_DELAY_MS, exits 0
//   "die"      writes FAKE_ERROR_LINES lines "line N" to standard error and exits 1 at once
//   "silent"   never writes the ready line; exits at the end of its input
//   "stubborn" writes the ready line and ignores the end of its input
//   "noise"    writes lines that are no replies, then the ready line, then serves
// Operations: "echo" (result: the request), "hold" (answered after the next request),
// "event" (an event line carrying the id, then the reply), "progress" (a progress line carrying
// the id, then the reply), "fail" (an "error" reply), "env" (result: the OT_DESKTOP_* values and
// the names of leaked OT_* / *_API_KEY variables).
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "base/canonjson/json.h"
#include "base/jsonrecord/parse.h"

extern char** environ;

namespace {

using ot::canonjson::Value;

void Out(const Value& value) { std::cout << *ot::canonjson::Encode(value) << "\n" << std::flush; }

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "<unset>" : v;
}

Value Reply(const Value::Object& request) {
  Value id = request.at("id");
  return Value(Value::Object{{"id", id}, {"result", Value(request)}});
}

}  // namespace

int main() {
  const std::string mode = Env("FAKE_MODE");
  if (mode == "die") {
    int lines = std::atoi(Env("FAKE_ERROR_LINES").c_str());
    for (int i = 1; i <= lines; ++i) std::cerr << "line " << i << "\n";
    return 1;
  }
  if (mode == "noise") {
    std::cout << "not json\n\n[1,2]\n{\"ready\":false}\n{\"id\":3,\"result\":1}\n{\"id\":\"99\",\"result\":1}\n";
  }
  if (mode != "silent") {
    Out(Value::Object{{"progress", "Opening records"}});
    Out(Value::Object{{"progress", "Opening the lab"}});
    Out(Value::Object{{"ready", true}});
    Out(Value::Object{{"ready", true}});
  }
  std::optional<Value::Object> held;
  std::string line;
  while (std::getline(std::cin, line)) {
    auto parsed = ot::jsonrecord::Parse(line);
    if (!parsed) continue;
    auto request = std::get<Value::Object>(parsed->V);
    std::string op = std::get<std::string>(request["operation"].V);
    if (op == "hold") {
      held = request;
      continue;
    }
    if (op == "event") Out(Value::Object{{"event", "change"}, {"id", request["id"]}});
    if (op == "progress") Out(Value::Object{{"progress", "working"}, {"id", request["id"]}});
    if (op == "fail") {
      Out(Value::Object{{"id", request["id"]}, {"error", Value::Object{{"code", "internal"}, {"message", "boom"}}}});
    } else if (op == "env") {
      Value::Array leaked;
      for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        if ((name.starts_with("OT_") && !name.starts_with("OT_DESKTOP_")) || name.ends_with("_API_KEY"))
          leaked.push_back(name);
      }
      Value::Object result{{"leaked", leaked}};
      for (const char* name : {"OT_DESKTOP_DATABASE_URL", "OT_DESKTOP_DATA_DIR", "OT_DESKTOP_EXAMPLES",
                               "OT_DESKTOP_CHATDOCS", "OT_DESKTOP_KEYCHAIN_SERVICE"})
        result[name] = Env(name);
      Out(Value::Object{{"id", request["id"]}, {"result", result}});
    } else {
      Out(Reply(request));
    }
    if (held) {
      Out(Reply(*held));
      held.reset();
    }
  }
  if (mode == "stubborn") {
    for (;;) ::pause();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(Env("FAKE_EXIT_DELAY_MS").c_str())));
  return 0;
}
