// An experiment's generated documents: the index and one saved file.
#include <string>

#include "base/files/read_file.h"
#include "base/errors/fs_error.h"
#include "base/jsonrecord/raw_json.h"
#include "base/jsonrecord/record.h"
#include "endpoints/api/apicore/body.h"
#include "endpoints/api/apicore/respond.h"
#include "endpoints/api/apicore/targets.h"
#include "endpoints/api/documents/handlers.h"
#include "manage/laboratory/experiment/lab_experiment.h"

namespace ot::documentsapi {

// Documents holds an array that is already encoded as JSON. Raw JSON puts it into the answer as it
// is; a plain string member would come out quoted.
struct documentIndexResponse {
  jsonrecord::RawJSON Documents;
};

}  // namespace ot::documentsapi

template <>
struct ot::jsonrecord::Record<ot::documentsapi::documentIndexResponse> {
  using R = ot::documentsapi::documentIndexResponse;
  static constexpr std::string_view kName = "documentIndexResponse";
  static constexpr auto kFields = std::tuple{Field("documents", &R::Documents)};
};

namespace ot::documentsapi {

// The extension runs from the last dot, so "a.html.typ" is plain text. A name without a dot, or
// with an ending not listed here, such as "C2.PDF", counts as markdown.
std::string_view DocumentContentType(std::string_view file) {
  size_t dot = file.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : file.substr(dot);
  if (ext == ".pdf") return "application/pdf";
  if (ext == ".typ") return "text/plain; charset=utf-8";
  if (ext == ".html") return "text/html; charset=utf-8";
  return "text/markdown; charset=utf-8";
}

// Resolves the caller's live objects and hands back a copy of the folder's path, so the objects
// need not outlive this call.
std::optional<std::string> Handlers::experimentDir(http::ResponseWriter& w, const http::Request& r) const {
  auto live = apicore::RequestObjects(core_, w, r, apicore::ExperimentTarget);
  if (!live) return std::nullopt;
  return live->Experiment->Dir();
}

// An experiment that has generated nothing yet still answers 200 with an empty list.
void Handlers::handleDocumentIndex(http::ResponseWriter& w, const http::Request& r) const {
  std::optional<std::string> dir = experimentDir(w, r);
  if (!dir) return;
  Result<std::vector<artifacts::DocumentRecord>> records = artifacts::ReadDocumentIndex(*dir);
  if (!records.ok()) {
    apicore::WriteError(w, 500, apicore::ClientMessage(records.error()));
    return;
  }
  Result<std::string> listed = artifacts::MarshalDocumentIndex(*records);
  if (!listed.ok()) {
    apicore::WriteError(w, 500, apicore::ClientMessage(listed.error()));
    return;
  }
  apicore::WriteJSON(w, 200, documentIndexResponse{jsonrecord::RawJSON(std::move(*listed))});
}

void Handlers::handleDocumentFile(http::ResponseWriter& w, const http::Request& r) const {
  // Saved files are authored content filled with entity data: no browser may guess another type.
  w.Headers().Set("X-Content-Type-Options", "nosniff");
  // The route's {kind} segment matches other words too, so a path such as
  // /experiment/datasets/Cow/c1.html arrives here and must be turned away.
  if (r.PathValue("kind") != "documents") {
    apicore::WriteError(w, 404, "not found");
    return;
  }
  const std::string entity = r.PathValue("entity");
  const std::string file = r.PathValue("file");
  // Both segments are checked after decoding and before they are joined into a path. An encoded
  // backslash, as in "c1%5C..", ends here with a 400.
  if (!apicore::ValidPathID(entity) || !apicore::ValidPathID(file)) {
    apicore::WriteError(w, 400, "invalid document path");
    return;
  }
  std::optional<std::string> dir = experimentDir(w, r);
  if (!dir) return;
  // The name is passed relative to the documents folder, for example "Cow/c1.html".
  Result<std::string> bytes = artifacts::ReadDocumentFile(*dir, entity + "/" + file);
  if (!bytes.ok()) {
    // Two errors stand for a file that is not there, and both become the 404. Any other read
    // failure is a 500.
    if (Is(bytes.error(), files::ErrMissing) || Is(bytes.error(), ErrNotExist)) {
      apicore::WriteError(w, 404, "unknown document: " + entity + "/" + file);
    } else {
      apicore::WriteError(w, 500, apicore::ClientMessage(bytes.error()));
    }
    return;
  }
  const std::string_view type = DocumentContentType(file);
  // The sandbox header has to be set before writeText, which sends the headers.
  if (type.starts_with("text/html")) apicore::SandboxAuthoredContent(w);
  writeText(w, type, *bytes);
}

}  // namespace ot::documentsapi
