// Errors and limits of a scenario's document specifications and experiment documents.
#pragma once

#include <cstdint>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/errors/error.h"
#include "features/docgen/config.h"

namespace ot::labscenario {

// In the chain of a document configuration that has nothing to read, together with the
// platform's not-exist error (so a not-exist test holds for it too).
inline constexpr Sentinel ErrNoDocumentSpecs{"no document specs"};
// "no document specs: file does not exist", matching ErrNoDocumentSpecs and ErrNotExist.
Error NoDocumentSpecs();
inline constexpr Sentinel ErrDocumentTemplate{"template file"};

// A refusal about the entity a render names; in its chain also artifacts::ErrInvalidDocumentRequest.
inline constexpr Sentinel ErrUnknownDocumentEntity{"unknown document entity"};
// "artifacts: invalid document request: unknown document entity".
Error UnknownDocumentEntity();
inline constexpr Sentinel ErrNoMatchingDocumentSpecs{"no document specs match the requested entities"};

// The largest inline template and the largest narratives (all texts together) a request may bring.
inline constexpr size_t kMaxInlineTemplateBytes = size_t{1} << 20;
inline constexpr size_t kMaxNarrativeBytes = size_t{1} << 20;

// Render with prompted narratives and discard the result.
struct PreviewDocument {};
// Render with the narratives already written (and the model that wrote them) and keep the result.
struct PersistDocument {
  std::vector<std::string> Narratives;
  std::string Model;
};
// monostate: no mode, which a render refuses.
using DocumentRender = std::variant<std::monostate, PreviewDocument, PersistDocument>;

struct RenderDocumentInput {
  std::string Entity;                    // the entity kind, required
  std::optional<docgen::Config> Config;  // instead of the scenario's own
  std::string Template;                  // inline template text
  std::string Format;                    // of the inline template: "", "md", "html" or "typ"
  std::string InstanceID;
  bool Provenance = false;
  DocumentRender Mode;
};

struct DraftDocumentsInput {
  std::optional<docgen::Config> Config;
  std::vector<std::string> Entities;  // empty: all
  int Count = 0;
};

}  // namespace ot::labscenario
