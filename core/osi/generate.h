// Building the semantic model of a scenario's result dataset from its compiled config, and the
// model file beside the scenario.
//
//   OT_ASSIGN_OR_RETURN(std::string bytes, GenerateModel(cfg, OverlayFolder{dir}, Tables{.Logs = logs}));
//   OT_ASSIGN_OR_RETURN(std::string name, ModelFile(cfg));       // "shop.osi.yaml" for shop.yaml
//   OT_ASSIGN_OR_RETURN(OSIDocument doc, LoadModel(cfg, dir));
//
// Pure functions over a config they only read; the same config and settings give the same bytes.
#pragma once

#include <optional>
#include <string>

#include "base/errors/error.h"
#include "core/engine/model/config.h"
#include "core/engine/model/export.h"
#include "core/engine/model/logs.h"
#include "core/osi/document.h"
#include "core/osi/overlay.h"

namespace ot::osi {

// Which result tables exist besides the machine and environment tables: of the logs only `On`
// is read, of the snapshots only Entities, Environment and IncludeSystem.
struct Tables {
  model::Logs Logs{};
  model::Snapshots Snapshots{};
};

struct OSIModelOptions {
  std::string DatabaseName{};  // the catalog the sources name; empty: the scenario's table name
  std::optional<OSIOverlay> Overlay{};
  osi::Tables Tables{};
};

// The model of the config's result tables with the overlay merged last. The only error is an
// OverlayError around the reason the overlay does not fit.
Result<OSIDocument> BuildOSIModel(const model::Config& cfg, const OSIModelOptions& options);

// The model file's bytes: the overlay loaded from `overlay`, catalog "dataset". Errors:
// "generate OSI model: %w" (an OverlayError stays findable with ot::As).
Result<std::string> GenerateModel(const model::Config& cfg, const OverlayInput& overlay, const Tables& tables);

// The model file's name: the artifact stem of the scenario followed by ".osi.yaml".
Result<std::string> ModelFile(const model::Config& cfg);

// The model file in `dir`, read leniently (undeclared keys ignored). Errors: "load OSI model: %w",
// "load OSI model %s: %w", "load OSI model %s: it holds no semantic model".
Result<OSIDocument> LoadModel(const model::Config& cfg, const std::string& dir);

}  // namespace ot::osi
