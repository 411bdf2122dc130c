// A request of any bytes through the listener guard, the mount and the REST server with a
// guarded scenario route and a JSON-body route. The input is a request line (method, a blank,
// target), header lines "Name: value", a blank line and the body. Every answer must carry a
// status, and every JSON answer must be one JSON value and a line feed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/http/mux.h"
#include "base/http/recorder.h"
#include "base/jsonrecord/parse.h"
#include "endpoints/api/apicore/body.h"
#include "endpoints/api/apicore/fake_registry_test.h"
#include "endpoints/api/apicore/targets.h"
#include "endpoints/api/guard.h"
#include "endpoints/api/server.h"

namespace {

using namespace ot;

struct Move {
  std::string Lab{};
  int64_t Steps = 0;
};

}  // namespace

template <>
struct ot::jsonrecord::Record<Move> {
  static constexpr std::string_view kName = "fuzz.Move";
  static constexpr auto kFields =
      std::tuple{jsonrecord::Field("lab", &Move::Lab), jsonrecord::Field("steps", &Move::Steps, kOmitEmpty)};
};

namespace {

struct Fixture {
  log::Logger quiet{[](std::string_view) {}};
  api::Server server{std::make_shared<apicore::testing::FakeRegistry>(), "0", "dev-fuzz", &quiet};
  http::Handler handler;

  Fixture() {
    auto scenario = apicore::GuardSlugs([this](http::ResponseWriter& w, const http::Request& r) {
      if (!apicore::RequestActor(server.Core(), w, r, apicore::ScenarioTarget)) return;
      apicore::WriteJSON(w, 200, canonjson::Value::Object{{"lab", r.PathValue("lab")}});
    });
    auto move = [](http::ResponseWriter& w, const http::Request& r) {
      Move m;
      if (apicore::ReadJSONBody(w, r, m)) return;
      apicore::WriteJSON(w, 200, m);
    };
    if (!server.Handle("GET /scenarios/{lab}/{workbench}/{scenario}", scenario).ok()) std::abort();
    if (!server.Handle("POST /scenarios/{lab}/{workbench}/{scenario}/move", move).ok()) std::abort();
    handler = api::ListenerGuard(47615, server.AllowedOrigins(), http::StripPrefix("/api", server.Handler()));
  }
};

http::Request Parse(std::string_view text) {
  http::Request r;
  size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  size_t blank = line.find(' ');
  r.Method = std::string(line.substr(0, blank));
  r.Target = blank == std::string_view::npos ? "" : std::string(line.substr(blank + 1));
  while (!text.empty()) {
    end = text.find('\n');
    line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty()) break;
    size_t colon = line.find(':');
    std::string_view value = colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    r.Headers.Add(line.substr(0, colon), value);
  }
  r.Body = std::string(text);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture* fixture = new Fixture();
  http::Request r = Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  http::Recorder rec;
  fixture->handler(rec, r);
  if (rec.Code() < 100 || rec.Code() > 599) std::abort();
  if (rec.SentHeaders().Get("Content-Type") == "application/json") {
    const std::string& body = rec.Body();
    if (body.empty() || body.back() != '\n') std::abort();
    if (!jsonrecord::Parse(std::string_view(body).substr(0, body.size() - 1)).ok()) std::abort();
  }
  // The readers of outside values on their own.
  (void)r.Cookie("ot_session");
  (void)r.QueryValues("guest_key");
  (void)apicore::BearerTokenValue(r);
  (void)apicore::IsLocalHost(r.Host());
  (void)apicore::ClientMessage(Error::New(r.Body.str()));
  return 0;
}
