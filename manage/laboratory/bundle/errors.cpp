/*
 * Turns the bundle error types into message text and export option text into an enum value.
 */
#include "base/printfmt/printfmt.h"
#include "manage/laboratory/bundle/bundle.h"

namespace ot::bundle {

std::string BundleMalformedError::Error() const { return "scenario bundle is malformed: " + Reason; }

std::string BundleIntegrityError::Error() const {
  std::string joined;
  // The break goes between problems, not after the last: two problems a and b give "a\n  b", and
  // the format string supplies the indent of the first.
  for (size_t i = 0; i < Problems.size(); ++i) {
    if (i > 0) joined += "\n  ";
    joined += Problems[i];
  }
  return printfmt::Sprintf("scenario bundle failed integrity check (%d problem(s)):\n  %s", Problems.size(), joined);
}

std::optional<ExportContent> ParseExportContent(std::string_view text) {
  if (text.empty()) return ExportContent::kDefault;
  if (text == "checkpoint") return ExportContent::kCheckpoint;
  if (text == "source-only") return ExportContent::kSourceOnly;
  return std::nullopt;
}

}  // namespace ot::bundle
