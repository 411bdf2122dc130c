#include "data/models/slug.h"

#include <re2/re2.h>

#include "base/printfmt/printfmt.h"

namespace ot::models {
namespace {

// Compiled once, at start-up; RE2 matches in linear time and is safe to share between threads.
const RE2& slugPattern() {
  static const RE2 pattern{std::string(kSlugPattern)};
  return pattern;
}
[[maybe_unused]] const RE2& compiled_at_start = slugPattern();

}  // namespace

Result<Slug> ParseSlug(std::string_view text) {
  // The pattern's `$` is a true end of text in RE2 (no final line break), and FullMatch anchors
  // it on both sides anyway.
  if (text.empty() || text.size() > kMaxSlugLength ||
      !RE2::FullMatch(re2::StringPiece(text.data(), text.size()), slugPattern())) {
    return Fail(printfmt::Sprintf("invalid slug %q: must match %s and contain at most %d characters", text, kSlugPattern,
                               static_cast<int>(kMaxSlugLength)));
  }
  return Slug(std::string(text));
}

Result<std::string> Slug::Value() const {
  Result<Slug> checked = ParseSlug(text_);
  if (!checked.ok()) return Fail(checked.error());
  return text_;
}

Status Slug::Scan(const ColumnValue& source) {
  std::string_view text;
  if (const auto* s = std::get_if<std::string>(&source)) {
    text = *s;
  } else if (const auto* b = std::get_if<ColumnBytes>(&source)) {
    text = b->data;
  } else {
    return Fail(printfmt::Sprintf("scanning slug from %T", printfmt::Arg::Named(std::string(), ColumnTypeName(source))));
  }
  Result<Slug> checked = ParseSlug(text);
  if (!checked.ok()) return Fail(checked.error());
  *this = std::move(*checked);
  return {};
}

}  // namespace ot::models
