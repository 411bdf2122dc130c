// The group's route table and the answers its routes share.
#include "endpoints/api/documents/handlers.h"

#include "endpoints/api/apicore/respond.h"
#include "endpoints/api/apicore/targets.h"
#include "data/models/errors.h"

namespace ot::documentsapi {
namespace {

// A macro, because adjacent string literals join into one pattern at compile time: "GET " OT_S
// "/documents" becomes "GET /scenarios/{lab}/{workbench}/{scenario}/documents".
#define OT_S "/scenarios/{lab}/{workbench}/{scenario}"

using Route = void (Handlers::*)(http::ResponseWriter&, const http::Request&) const;

// Several rows may name the same handler, which then branches on the request method itself.
struct Row {
  std::string_view Pattern;
  Route Handle;
};

// A literal segment wins over a path value, so ".../documents/template" never reaches the
// entity routes for GET and PUT.
constexpr Row kRoutes[] = {
    {"GET " OT_S "/documents", &Handlers::handleDocumentsSpec},
    {"PUT " OT_S "/documents", &Handlers::handleSaveDocumentsSpec},
    {"GET " OT_S "/documents/{entity}", &Handlers::handleEntityDocumentSpec},
    {"PUT " OT_S "/documents/{entity}", &Handlers::handleEntityDocumentSpec},
    {"DELETE " OT_S "/documents/{entity}", &Handlers::handleEntityDocumentSpec},
    {"POST " OT_S "/documents/template-scaffold", &Handlers::handleTemplateScaffold},
    {"GET " OT_S "/documents/template", &Handlers::handleOutputTemplate},
    {"PUT " OT_S "/documents/template", &Handlers::handleOutputTemplate},
    {"POST " OT_S "/experiment/documents/preview", &Handlers::handlePreviewDocument},
    {"POST " OT_S "/experiment/documents/preview.pdf", &Handlers::handlePreviewDocumentPDF},
    {"GET " OT_S "/experiment/documents", &Handlers::handleDocumentIndex},
    {"GET " OT_S "/experiment/{kind}/{entity}/{file}", &Handlers::handleDocumentFile},
};

#undef OT_S

}  // namespace

// Stops at the first pattern the mux refuses and returns that error; rows registered before it are
// not taken back.
Status Handlers::RegisterRoutes(http::Mux& mux) const {
  for (const Row& row : kRoutes) {
    // The member pointer is captured by value, so the stored handler does not refer to the loop's
    // row.
    Route route = row.Handle;
    OT_RETURN_IF_ERROR(mux.Handle(row.Pattern, apicore::GuardSlugs([this, route](http::ResponseWriter& w,
                                                                                 const http::Request& r) {
      (this->*route)(w, r);
    })));
  }
  return {};
}

// An empty result means the 400 has already been written, so the caller must return without
// answering again.
std::optional<std::string> TemplateExt(http::ResponseWriter& w, std::string_view format) {
  if (format.empty()) return std::string("md");
  if (format == "md" || format == "html" || format == "typ") return std::string(format);
  apicore::WriteError(w, 400, "format must be \"md\", \"html\", or \"typ\"");
  return std::nullopt;
}

// Shared by the routes that store or delete specs, so a read-only scenario gives the same 403 on
// each of them.
void writeSpecChangeError(http::ResponseWriter& w, const Error& err) {
  if (Is(err, models::ErrReadOnly)) {
    apicore::WriteError(w, 403, "scenario is read-only");
    return;
  }
  apicore::WriteError(w, 500, apicore::ClientMessage(err));
}

void writeScenarioError(http::ResponseWriter& w, std::string_view slug, const Error& err) {
  if (Is(err, models::ErrNotFound)) {
    apicore::WriteError(w, 404, "unknown scenario: " + std::string(slug));
    return;
  }
  apicore::WriteError(w, 500, apicore::ClientMessage(err));
}

// The content type must be set before WriteHeader, which sends the headers. The status is fixed at
// 200, so callers settle every failure before they come here.
void writeText(http::ResponseWriter& w, std::string_view content_type, std::string_view bytes) {
  w.Headers().Set("Content-Type", std::string(content_type));
  w.WriteHeader(200);
  (void)w.Write(bytes);
}

}  // namespace ot::documentsapi
