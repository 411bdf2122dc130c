/*
 * Makes the error for refused content: NewValidationError wraps the issues and partial config so
 * that As<ValidationError> finds them again, and Error() renders them as text.
 */
#include "base/printfmt/printfmt.h"
#include "manage/laboratory/content/content.h"

namespace ot::content {

std::string ValidationError::Error() const {
  if (Issues.empty()) return "config validation failed";
  std::string joined;
  for (size_t i = 0; i < Issues.size(); ++i) {
    // The heading already indents the first issue.
    if (i > 0) joined += "\n  ";
    joined += Issues[i].String();
  }
  return printfmt::Sprintf("config validation failed with %d issue(s):\n  %s", Issues.size(), joined);
}

Error NewValidationError(issue::IssueList issues, std::shared_ptr<const model::Config> partial) {
  return Error::Typed(ValidationError{std::move(issues), std::move(partial)}, "*content.ValidationError");
}

}  // namespace ot::content
