// Visitors: the random id an anonymous browser carries in its visitor cookie, so that each
// anonymous visitor sees only its own workflow sessions.
//
//   std::optional<auth::Visitor> v = auth::ParseVisitor(cookie);   // outside input
//   auth::Principal p = auth::AnonymousPrincipal().WithVisitor(*v);
//   p.OwnerID();                                                     // "visitor:" + 32 hex digits
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace ot::auth {

// Bytes of randomness in a new visitor id.
inline constexpr size_t visitorBytes = 16;

class Visitor {
 public:
  Visitor() = default;

  // The id as it was made or accepted.
  const std::string& String() const { return id_; }
  // "visitor:" and the lowercase hex of the first 16 bytes of the SHA-256 of the id's text:
  // 40 characters, the same for the same id. The owner of an anonymous principal's sessions.
  std::string OwnerID() const;

  friend bool operator==(const Visitor&, const Visitor&) = default;

 private:
  friend Result<Visitor> NewVisitor();
  friend std::optional<Visitor> ParseVisitor(std::string_view raw);
  explicit Visitor(std::string id) : id_(std::move(id)) {}
  std::string id_;
};

// 16 bytes from the secure random source as 32 lowercase hex digits; fails only when the
// system's random source does.
Result<Visitor> NewVisitor();

// The visitor of a text of exactly 32 hex digits (either case, kept as given); nothing for any
// other text.
std::optional<Visitor> ParseVisitor(std::string_view raw);

}  // namespace ot::auth
