// The documents route group: a scenario's document specs and output templates, a starter
// template, previews of one entity's document (as data or PDF), an experiment's document index
// and its saved document files.
//
//   documentsapi::Handlers group(core);
//   OT_RETURN_IF_ERROR(group.RegisterRoutes(mux));      // patterns relative to /api
//
// Every handler acts for the caller the request core stored with the request, through the
// registry's actors; the group keeps no request state and serves any number of request tasks.
// It must outlive the handlers it registered.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "base/errors/status.h"
#include "base/http/mux.h"
#include "base/http/request.h"
#include "base/http/writer.h"
#include "endpoints/api/apicore/core.h"
#include "features/artifacts/artifacts.h"
#include "features/docgen/docgen.h"

namespace ot::documentsapi {

// The largest document configuration and the largest template a request may store.
inline constexpr int64_t kSpecBodyLimit = 524'288;
inline constexpr int64_t kTemplateBodyLimit = 1'048'576;

// The file extension of a requested template format: "" gives "md"; "md", "html" and "typ"
// give themselves; anything else answers 400 and gives nothing.
std::optional<std::string> TemplateExt(http::ResponseWriter& w, std::string_view format);

// The content type of a saved document file by its extension (exact, case-sensitive).
std::string_view DocumentContentType(std::string_view file);

class Handlers {
 public:
  // The core must stand over the real registry (core.Lab() not null) and outlive the group.
  explicit Handlers(const apicore::Core& core) : core_(core) {}

  // Registers the twelve routes, each behind the slug guard; fails on a conflicting pattern.
  Status RegisterRoutes(http::Mux& mux) const;

  // Scenario side: specs and templates.
  void handleDocumentsSpec(http::ResponseWriter& w, const http::Request& r) const;
  void handleSaveDocumentsSpec(http::ResponseWriter& w, const http::Request& r) const;
  void handleEntityDocumentSpec(http::ResponseWriter& w, const http::Request& r) const;
  void handleTemplateScaffold(http::ResponseWriter& w, const http::Request& r) const;
  void handleOutputTemplate(http::ResponseWriter& w, const http::Request& r) const;
  // Experiment side: previews and saved documents.
  void handlePreviewDocument(http::ResponseWriter& w, const http::Request& r) const;
  void handlePreviewDocumentPDF(http::ResponseWriter& w, const http::Request& r) const;
  void handleDocumentIndex(http::ResponseWriter& w, const http::Request& r) const;
  void handleDocumentFile(http::ResponseWriter& w, const http::Request& r) const;

 private:
  struct PreviewRender {
    docgen::Document Document;
    std::string ScenarioDir;  // the root of a PDF's Typst assets
  };
  // Renders the request's preview; on failure it has answered and gives nothing.
  std::optional<PreviewRender> renderPreview(http::ResponseWriter& w, const http::Request& r) const;
  // The folder of the path's experiment; on failure it has answered and gives nothing.
  std::optional<std::string> experimentDir(http::ResponseWriter& w, const http::Request& r) const;
  void readTemplate(http::ResponseWriter& w, const http::Request& r) const;
  void writeTemplate(http::ResponseWriter& w, const http::Request& r) const;

  const apicore::Core& core_;
};

// 403 "scenario is read-only" for a read-only error, else 500 with the error's text.
void writeSpecChangeError(http::ResponseWriter& w, const Error& err);
// 404 "unknown scenario: <slug>" for the laboratory's not-found error, else 500 with its text.
void writeScenarioError(http::ResponseWriter& w, std::string_view slug, const Error& err);
// A plain-text answer.
void writeText(http::ResponseWriter& w, std::string_view content_type, std::string_view bytes);

}  // namespace ot::documentsapi
