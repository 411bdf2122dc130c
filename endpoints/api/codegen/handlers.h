// The code-generation route group: one scenario's experiment routes described as an OpenAPI
// 3.0.3 document (JSON or YAML), and a warehouse dataset resolved for an agent that drafts a
// scenario from it (schemas, and sample rows of named tables; signed-in callers only).
//
//   codegen::Handlers codegen{core};
//   OT_RETURN_IF_ERROR(codegen.RegisterRoutes(mux));
//
//   GET /scenarios/{lab}/{workbench}/{scenario}/experiment/openapi.json
//   GET /scenarios/{lab}/{workbench}/{scenario}/experiment/openapi.yaml
//   POST /agent/scenario/resolve-dataset        {"ref": "proj.sales"}
//   POST /agent/scenario/resolve-dataset-rows   {"project": "proj", "dataset": "sales", "tables": ["orders"]}
//
// One value serves every request; it keeps no state of its own.
#pragma once

#include <string>

#include "base/errors/status.h"
#include "base/http/mux.h"
#include "endpoints/api/apicore/core.h"

namespace ot::codegen {

// The server URL of a document: OT_API_PUBLIC_URL without its trailing "/"s, else
// RequestBaseURL.
std::string APIBaseURL(const http::Request& r);
// X-Forwarded-Proto (else "http": the listener speaks no TLS), "://", X-Forwarded-Host (else
// the request's Host); bytes that are no UTF-8 become U+FFFD.
std::string RequestBaseURL(const http::Request& r);

class Handlers {
 public:
  explicit Handlers(const apicore::Core& core) : core_(core) {}
  Status RegisterRoutes(http::Mux& mux) const;

 private:
  void OpenAPISpec(http::ResponseWriter& w, const http::Request& r) const;
  void ResolveDataset(http::ResponseWriter& w, const http::Request& r) const;
  void ResolveDatasetRows(http::ResponseWriter& w, const http::Request& r) const;
  const apicore::Core& core_;
};

}  // namespace ot::codegen
