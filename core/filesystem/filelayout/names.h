// Names derived from scenario and machine names.
//
//   SanitizeName("Café Menu 2")                    -> "caf_menu_2"
//   SafeTableName("Café Menu")                     -> "café_menu"
//   ArtifactStem("Traffic Model.YAML", "ignored")  -> "Traffic Model"
//   ArtifactStem("", "a/b")                        -> error (not one file name)
//
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace ot::filelayout {

// The text in Unicode lower case with every space as "_", keeping only a–z, 0–9, "_" and "-"
// (every other character, letters outside a–z included, is dropped).
std::string SanitizeName(std::string_view name);

// The text in Unicode lower case with every space as "_"; nothing else changes (bytes that are
// not UTF-8 become U+FFFD). Two machines whose table names are equal share one table name.
std::string SafeTableName(std::string_view name);

// The stem naming an experiment's dataset file (stem + ".duckdb"), its semantic model file and
// its frozen scenario copy. From a non-empty source file name: the name less its ".yaml" or
// ".yml" extension (any case; the stem keeps its case). From an empty one: the scenario name.
// Errors: "invalid scenario filename %q" (the file name is not one local segment), "scenario
// filename %q must end in .yaml or .yml", and "invalid scenario artifact name %q: expected a
// safe nonempty filename component" (the stem is not a local segment, is blank, holds a
// control character or ends in "." or a space).
Result<std::string> ArtifactStem(std::string_view source_file, std::string_view scenario_name);

}  // namespace ot::filelayout
