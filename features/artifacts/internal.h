// Pieces shared between the files of the package.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "base/errors/status.h"
#include "features/artifacts/artifacts.h"

namespace ot::artifacts {

// The document's JSON members (name, title, entity, ..., model) in order.
Result<nlohmann::ordered_json> DocumentMembers(const docgen::Document& document);

// Stores the pictures of a Typst document beside it, compiles the PDF next to it and fills the
// record's assets and pdf_file. Only a failure to write the PDF fails.
Status CompileTypstSibling(const std::string& documents_dir, const docgen::Document& document, DocumentRecord& record,
                           const std::string& scenario_dir);

}  // namespace ot::artifacts
