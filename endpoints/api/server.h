// The REST server: one handler for the whole REST API, built once from the lab registry and
// a version text.
//
//   auto server = api::NewServer(apicore::AdaptRegistry(registry), "1.4.0");
//   http::Listener listener(api::ListenerGuard(port, server->AllowedOrigins(),
//                                              http::StripPrefix("/api", server->Handler())));
//
// Every request passes, in order: CORS (a preflight from an allowed origin ends there with
// 204), a logging writer, the request core's middleware, and the route table. Answers of 500
// and above are logged as "api %d" (warn for 503, error otherwise) with the method, the path
// and the first kilobyte or so of the body. Built without a workflow runner or tool catalog
// (the desktop): the workflow routes are absent and `/chat/commands` lists null.
//
// After NewServer returns and routes are added, the server is only read: ServeHTTP may run on
// any number of request tasks. The server must outlive every handler it hands out.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/http/mux.h"
#include "base/http/writer.h"
#include "base/log/log.h"
#include "endpoints/api/admin/handlers.h"
#include "endpoints/api/apicore/core.h"
#include "endpoints/api/apicore/registry.h"
#include "endpoints/api/experiment/handlers.h"

namespace ot::tooling {
class Commands;
}

namespace ot::chat {
class Handlers;
}
namespace ot::codegen {
class Handlers;
}
namespace ot::datasetapi {
class Handlers;
}
namespace ot::documentsapi {
class Handlers;
}

namespace ot::scenario {
class Handlers;
}  // namespace ot::scenario

namespace ot::api {

// The origins of the hosted deployment (its web application, main site and documentation).
inline constexpr std::string_view kHostedOrigins[] = {"https://app.ostrel.studio", "https://ostrel.studio",
                                                      "https://docs.ostrel.studio"};
// The local development servers, allowed in "dev", "dev-..." and "test-..." namespaces.
inline constexpr std::string_view kDevOrigins[] = {"http://localhost:5173", "http://localhost:4321",
                                                   "http://localhost:4322"};

// The allowed origins from the value of OT_CORS_ORIGINS (absent when unset) and the store
// namespace: a non-blank value alone decides (comma-separated, entries trimmed, empty ones
// dropped); otherwise the hosted origins, plus the development ones for dev namespaces.
apicore::Origins CORSOrigins(const std::optional<std::string>& env_value, std::string_view ns);
// CORSOrigins of the environment variable.
apicore::Origins CORSOriginsFromEnv(std::string_view ns);

class Server {
 public:
  // `commands`: the slash commands of the tool catalog the server is built with; null without one.
  Server(std::shared_ptr<apicore::Laboratory> lab, std::string version, std::string ns, log::Logger* logger,
         std::shared_ptr<const tooling::Commands> commands = nullptr);
  // Waits for the scenario group's preview runs, which log through the server's logger.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void ServeHTTP(http::ResponseWriter& w, const http::Request& r) const;
  // A handler that serves through this server.
  http::Handler Handler() const;

  // Adds a route of a route group; only while the server is being built, before serving.
  // Fails on a pattern that conflicts with a registered one.
  Status Handle(std::string_view pattern, http::Handler handler);

  const apicore::Core& Core() const { return core_; }
  // Anonymous callers may read but not write (apicore::Core::KeepWritesFromAnonymous); only
  // while the server is being built.
  void KeepWritesFromAnonymous() { core_.KeepWritesFromAnonymous(); }
  const apicore::Origins& AllowedOrigins() const { return cors_origins_; }
  const std::string& Version() const { return version_; }

 private:
  // Answers a preflight from an allowed origin (true); sets the CORS headers of any request
  // from an allowed origin.
  bool HandleCORS(http::ResponseWriter& w, const http::Request& r) const;
  void Routes();

  apicore::Origins cors_origins_;
  apicore::Core core_;
  std::unique_ptr<experimentapi::Handlers> experiments_;
  http::Mux mux_;
  std::string version_;
  http::Handler chain_;
  log::Logger* logger_;
  // Route groups; they answer through core_.
  std::unique_ptr<chat::Handlers> chat_;
  std::unique_ptr<codegen::Handlers> codegen_;
  std::unique_ptr<datasetapi::Handlers> dataset_;
  std::unique_ptr<scenario::Handlers> scenario_;  // absent over a fake registry
  std::unique_ptr<admin::Handlers> admin_;        // absent over a fake registry
  std::unique_ptr<documentsapi::Handlers> documents_;  // absent over a fake registry
};

// The server of the registry, with the namespace from OT_STORE_NAMESPACE and the origins from
// OT_CORS_ORIGINS. `logger` receives the server's log lines; null means the process logger.
// Reads the environment only; call it before threads that change the environment run.
std::unique_ptr<Server> NewServer(std::shared_ptr<apicore::Laboratory> lab, std::string version,
                                  log::Logger* logger = nullptr);

// The retired routes, answered 404 "404 page not found" even where another method has a route.
inline constexpr std::string_view kRemovedRoutes[] = {
    "POST /scenarios/{lab}/{workbench}/{scenario}/experiment/agent/ask",
    "POST /scenarios/{lab}/{workbench}/{scenario}/agent/edit",
    "POST /scenarios/{lab}/{workbench}/{scenario}/experiment/documents/template-edit",
    "POST /scenarios/{lab}/{workbench}/{scenario}/experiment/documents",
    "POST /scenarios/{lab}/{workbench}/{scenario}/documents/scaffold",
    "POST /agent/scenario/generate",
    "POST /agent/scenario/quickstart",
};

}  // namespace ot::api
