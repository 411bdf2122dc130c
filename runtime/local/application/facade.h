// The desktop application's one object of state: it opens the local laboratory, keeps the
// operator for whom every line operation acts, builds the REST handler, turns the lab's change
// and opening reports into event lines and dispatches every named operation of a request line.
//
//   application::Application app(&lines, boot);
//   OT_ASSIGN_OR_RETURN(std::string owner, app.Open(ctx, records));
//   Result<canonjson::Value> r = app.Execute(ctx, "api.request", R"({"path":"/health"})");
//   OT_RETURN_IF_ERROR(app.Close(ctx));
//
// Open and Close happen once each, on the main thread; Execute, API, Followed and the event
// hooks may run on any number of threads while the facade is open or closing.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/canonjson/json.h"
#include "base/http/writer.h"
#include "base/sync/wait_group.h"
#include "endpoints/api/apicore/broker.h"
#include "endpoints/api/apicore/core.h"
#include "endpoints/api/server.h"
#include "runtime/local/application/event.h"
#include "runtime/local/application/lab.h"
#include "runtime/local/application/operations.h"

namespace ot::application {

inline constexpr std::string_view kRecordsOpen = "local records already open";
inline constexpr std::string_view kRecordsClosed = "local records are closed";

class Application {
 public:
  // `host` (may be null: no events) and `boot` must outlive the Application.
  Application(Host* host, LabBoot& boot);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Boots the lab, resolves the operator, builds the REST handler and registers the hooks;
  // returns the operator's owner id.
  Result<std::string> Open(const Context& ctx, Records records);
  // Waits for the examples reinstall and the tasks of Go, then closes the lab.
  Status Close(const Context& ctx);

  // Runs `task` on a thread of its own, counted before Go returns. Close (and the destructor)
  // wait for every such task before the lab closes, so what one writes is whole at shutdown.
  // The task must own what it uses; an exception it throws is logged under `what`. Fails when
  // no thread can be started (the task then never runs).
  Status Go(std::string_view what, std::function<void()> task);

  // The REST handler (the local REST wrapper around the REST server); null while closed.
  http::Handler API() const;
  // The MCP endpoint over the tools of Records::Tools, served through the REST core's
  // authentication (a bearer token that names nobody is refused as on the REST routes); null
  // while closed, so that a request after Close never reaches a closed registry.
  http::Handler MCP() const;
  // The browser origins the REST server allows; empty while closed.
  apicore::Origins AllowedOrigins() const;

  // Runs the named operation with the whole request line as payload.
  Result<canonjson::Value> Execute(const Context& ctx, std::string_view operation, std::string_view payload);

  // Resolves a target for the operator.
  Result<Resolved> Objects(const Context& ctx, const Target& target);
  // The REST path of the live experiment; ErrNotFound when none is live.
  Result<std::string> ActiveExperiment(const Context& ctx);

  // Marks the scenario's opening progress as reported in event lines until Close.
  void Follow(const std::string& scenario_id);
  bool Followed(const std::string& scenario_id) const;
  // The event hooks the lab's registry calls.
  void Changed(const models::Change& change);
  void Opening(const apicore::SSEEvent& event);

 private:
  struct Open_;
  Scope ScopeOf(const Context& ctx, Open_& state);
  Result<canonjson::Value> LabOperation(const Context& ctx, std::string_view operation, std::string_view payload);
  std::shared_ptr<Open_> Current() const;

  Host* host_;
  LabBoot& boot_;
  std::mutex lifecycle_;
  mutable std::mutex mu_;
  std::shared_ptr<Open_> open_;  // guarded by mu_; null: closed
  mutable std::mutex followed_mu_;
  std::set<std::string> followed_;
  std::thread reinstall_;  // joined by Close
  sync::WaitGroup tasks_;  // the tasks of Go; waited for by Close
};

// Answers an HTTP request made in process: status, content type (the sniffed type when the
// handler wrote a body before any Content-Type or status), content disposition and body (null
// when nothing was written). A method or path that cannot form a request fails with an
// "invalid-request" fault. The recorder cannot flush, so stream routes answer 500.
struct APIResponse {
  int64_t Status = 0;
  std::string ContentType{};
  std::string Disposition{};
  std::optional<std::string> Body{};
};
// `bearer`, when not empty, is presented as the request's bearer token.
Result<APIResponse> Serve(const Context& ctx, const http::Handler& handler, std::string_view method,
                          std::string_view path, std::string body, std::string_view content_type,
                          std::string_view bearer = {});

// The local REST wrapper: "/scenario/experiment" and below served as the live experiment's
// REST path, everything else by `rest` unchanged.
http::Handler LocalREST(http::Handler rest, std::function<Result<std::string>(const Context&)> active_experiment);

// The MIME type of a body from its first bytes, as HTTP servers detect it.
std::string DetectContentType(std::string_view body);

}  // namespace ot::application
