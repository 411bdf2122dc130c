/*
 * Renders a section's prompt against the instance and passes it to a Completer, which decides what
 * text takes the narrative's place. The choices are the prompt itself, the next prepared text, or
 * an empty text with the request recorded.
 */
#include "base/printfmt/printfmt.h"
#include "features/docgen/internal.h"

namespace ot::docgen {

ot::Result<std::string> PromptCompleter::Complete(const Context&, const std::string& prompt, int64_t) { return prompt; }

ot::Result<std::string> WrittenCompleter::Complete(const Context&, const std::string&, int64_t) {
  // Running out of texts is an error numbered from 1: with two texts, the third request reports
  // section 3. Surplus texts go unreported.
  if (next_ >= texts_.size()) {
    return Fail(printfmt::Errorf("docgen: no prose was written for narrative section %d", next_ + 1));
  }
  return texts_[next_++];
}

ot::Result<std::string> RecordingCompleter::Complete(const Context&, const std::string& prompt, int64_t max_tokens) {
  sections_.push_back({prompt, max_tokens, ""});
  return std::string();
}

ot::Result<std::string> NarrativeText(const Context& ctx, const Section& section, const Instance& instance,
                                      Completer& completer) {
  OT_ASSIGN_OR_RETURN(std::string prompt, RenderTemplate(section.prompt, instance));
  // Zero and negative budgets both become 700.
  const int64_t budget = section.max_tokens > 0 ? section.max_tokens : kDefaultMaxTokens;
  return completer.Complete(ctx, prompt, budget);
}

}  // namespace ot::docgen
