// Slugs: the short lowercase names of labs, workbenches, scenarios and experiments, each at
// once a folder name on disk and a segment of REST paths.
//
//   ot::Result<models::Slug> slug = models::ParseSlug("cell-growth.v2");
//   std::string folder = slug->String();
//
// A valid slug is 1 to 63 characters of runs of lowercase ASCII letters and digits joined by
// single dots or hyphens (kSlugPattern). ParseSlug is how outside input becomes a slug. A Slug
// made directly from text (the constructor) is not checked, as a named text type is not; Value
// and Scan check it again, so an invalid slug is neither written to nor read from the
// database. Plain values: copied, compared and hashed as their text.
#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/errors/error.h"
#include "data/models/sql_value.h"

namespace ot::models {

inline constexpr std::string_view kSlugPattern = "^[a-z0-9]+(?:[.-][a-z0-9]+)*$";
inline constexpr size_t kMaxSlugLength = 63;

class Slug {
 public:
  Slug() = default;
  // The text as it stands, unchecked.
  explicit Slug(std::string text) : text_(std::move(text)) {}

  const std::string& String() const { return text_; }
  bool empty() const { return text_.empty(); }

  // The statement parameter: the text after ParseSlug accepts it, or ParseSlug's error.
  Result<std::string> Value() const;
  // Reads a text or bytes column checked by ParseSlug (its error unchanged, the slug
  // untouched); any other column value fails with "scanning slug from %T".
  Status Scan(const ColumnValue& source);

  friend bool operator==(const Slug&, const Slug&) = default;
  friend auto operator<=>(const Slug&, const Slug&) = default;

 private:
  std::string text_;
};

// The slug of `text`, or "invalid slug %q: must match ^[a-z0-9]+(?:[.-][a-z0-9]+)*$ and
// contain at most 63 characters". A final line break is refused like any other character.
Result<Slug> ParseSlug(std::string_view text);

}  // namespace ot::models

template <>
struct std::hash<ot::models::Slug> {
  size_t operator()(const ot::models::Slug& slug) const noexcept { return std::hash<std::string>{}(slug.String()); }
};
