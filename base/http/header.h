// Header fields of a request or an answer: names compared without regard to ASCII case, values
// kept in the order they were added, several values per name allowed.
//
//   http::Header h;
//   h.Set("Content-Type", "application/json");
//   h.Add("Vary", "Origin");
//   h.Get("content-type");   // "application/json"
//
// A plain value; not synchronised (one request or answer owns it).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ot::http {

class Header {
 public:
  using Field = std::pair<std::string, std::string>;

  // The first value of the name, or the empty text.
  std::string Get(std::string_view name) const;
  // Every value of the name, in the order added.
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every value of the name by this one.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);

  // Every field in the order added (names as first given).
  const std::vector<Field>& Fields() const { return fields_; }

 private:
  std::vector<Field> fields_;
};

// Whether two header names (or other ASCII tokens) are equal without regard to case.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace ot::http
