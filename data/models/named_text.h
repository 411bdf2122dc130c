// Named text types: small vocabularies stored as text (workbench kinds, content and lifecycle
// states, key levels, change aspects). A value may hold any text, as it does when read from a
// row; the vocabulary's own test (Valid, Mutable, Settled) says whether it is a known one.
#pragma once

#include <compare>
#include <string>
#include <string_view>
#include <utility>

#include "base/errors/error.h"
#include "data/models/sql_value.h"

namespace ot::models {

template <class Tag>
class NamedText {
 public:
  NamedText() = default;
  explicit NamedText(std::string text) : text_(std::move(text)) {}
  explicit NamedText(std::string_view text) : text_(text) {}
  explicit NamedText(const char* text) : text_(text) {}

  const std::string& String() const { return text_; }
  bool empty() const { return text_.empty(); }

  // The text as a statement parameter, and read back from a text or bytes column.
  Result<std::string> Value() const { return text_; }
  Status Scan(const ColumnValue& source);

  // The JSON string of the text, and read back from one.
  Result<std::string> MarshalJSON() const;
  Status UnmarshalJSON(std::string_view json);

  friend bool operator==(const NamedText&, const NamedText&) = default;
  friend auto operator<=>(const NamedText&, const NamedText&) = default;
  friend bool operator==(const NamedText& a, std::string_view b) { return a.text_ == b; }

 private:
  std::string text_;
};

namespace named_text_internal {
Status scanText(std::string_view type_word, const ColumnValue& source, std::string& destination);
Result<std::string> marshalText(const std::string& text);
Status unmarshalText(std::string_view json, std::string& destination);
}  // namespace named_text_internal

template <class Tag>
Status NamedText<Tag>::Scan(const ColumnValue& source) {
  return named_text_internal::scanText(Tag::kWord, source, text_);
}
template <class Tag>
Result<std::string> NamedText<Tag>::MarshalJSON() const {
  return named_text_internal::marshalText(text_);
}
template <class Tag>
Status NamedText<Tag>::UnmarshalJSON(std::string_view json) {
  return named_text_internal::unmarshalText(json, text_);
}

}  // namespace ot::models
