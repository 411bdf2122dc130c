// Typst documents compiled to PDF by the outside `typst` program, looked up on PATH at each use.
//
//   Result<std::string> pdf = typst::Compile(ctx, source, &assets);  // assets: "assets/a.png" -> bytes
//   if (!pdf && ot::Is(pdf.error(), typst::ErrUnavailable)) ...       // no program installed
//
// Each call stages the source as doc.typ and the pictures beside it in a private folder
// ot-typst-* under the temporary directory, runs
//   typst compile --root <folder> <folder>/doc.typ <folder>/doc.pdf
// and removes the folder on every way out. The root confines the program's file reads to the
// folder. The program gets a compile deadline, an address-space limit and a package folder inside
// the staging folder with no route to the network, so a document cannot make it download
// packages; the PDF it writes is read up to a size cap.
//
// Calls are independent and may run concurrently.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/context/context.h"
#include "base/errors/status.h"

namespace ot::typst {

inline constexpr Sentinel ErrUnavailable{"typst binary not found on PATH"};

// Relative path of a staged file to its bytes.
using AssetMap = std::map<std::string, std::string>;

// The longest one compile may run, whatever the caller's deadline.
inline constexpr std::chrono::seconds kCompileTimeout{120};
// The child's address-space limit and the largest PDF read back.
inline constexpr uint64_t kMemoryLimit = uint64_t{4} << 30;
inline constexpr uint64_t kMaxPDFBytes = uint64_t{256} << 20;

// Whether `typst` is found on PATH.
bool Available();

// The PDF of `source`; `assets` (may be null) are staged at their relative paths.
Result<std::string> Compile(const Context& ctx, std::string_view source, const AssetMap* assets);

}  // namespace ot::typst
