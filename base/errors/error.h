// Errors as values.
//
// One error type for the whole system: a message, an optional chain of causes, an optional
// sentinel identity and an optional typed payload. A function that can fail returns
// `ot::Status` (ok or one error) or `ot::Result<T>` (a value or one error), both declared in
// status.h; nothing throws across package boundaries.
//
//   inline constexpr ot::Sentinel ErrNotFound{"laboratory record not found"};
//
//   ot::Result<Lab> Load(std::string_view id) {
//     if (missing) return ot::Fail(ot::Error::From(ErrNotFound));
//     OT_ASSIGN_OR_RETURN(auto text, ReadFile(path));       // early return on error
//     ...
//   }
//   if (auto r = Load(id); !r.ok() && ot::Is(r.error(), ErrNotFound)) { ... }
//
// Shapes, as in Go:
//   - a leaf:    Error::New("bad input")                       text "bad input"
//   - a wrap:    Error::Wrap(cause, "opening the app database") text "opening the app database: <cause>"
//                or a formatted wrap (printfmt::Errorf with %w), whose text is given whole
//   - a join:    Error::Join({a, b})                           text "<a>\n<b>"
//   - sentinel:  Error::From(sentinel)                         compared by identity with Is
//   - typed:     Error::Typed(LimitError{10})                  found again with As<LimitError>
//
// Errors are immutable and cheap to copy (a shared pointer to the node); they may be shared
// between threads freely.
#pragma once

#include <any>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ot {

// A sentinel error identity. Declare one per condition as a namespace-scope constant;
// identity is the object's address, so two sentinels with the same text stay distinct.
class Sentinel {
 public:
  explicit constexpr Sentinel(std::string_view message) : message_(message) {}
  Sentinel(const Sentinel&) = delete;
  Sentinel& operator=(const Sentinel&) = delete;
  constexpr std::string_view message() const { return message_; }

 private:
  std::string_view message_;
};

// A typed payload must say what its error text is: `std::string Error() const`.
template <class T>
concept ErrorPayload = std::copy_constructible<T> && requires(const T& t) {
  { t.Error() } -> std::convertible_to<std::string>;
};

class [[nodiscard]] Error {
 public:
  // A leaf error with the given text (lowercase, no final period, by convention).
  static Error New(std::string message);
  // The sentinel's own error; Is(err, sentinel) holds for it and for anything wrapping it.
  static Error From(const Sentinel& sentinel);
  // "context: cause". The cause stays reachable through Unwrap, Is and As.
  static Error Wrap(Error cause, std::string_view context);
  // An error whose text is given whole and which keeps `cause` (the formatted-wrap shape).
  static Error WithCause(std::string message, Error cause);
  // Several independent failures; the text is the members' texts joined by line feeds.
  // Joining one error still yields a join of one (as Go's errors.Join does).
  static Error Join(std::vector<Error> errors);
  // An error carrying a typed value; its text is payload.Error().
  template <ErrorPayload T>
  static Error Typed(T payload, std::string type_name = {});
  // A typed error that also wraps `cause` (its text stays payload.Error()), so that Is finds
  // the cause's sentinel through it: a specific failure that belongs to a broader kind.
  template <ErrorPayload T>
  static Error TypedWrapping(T payload, Error cause, std::string type_name = {});

  // The full text of the error, causes included.
  const std::string& message() const;
  // The direct causes: none for a leaf, one for a wrap, every member for a join.
  const std::vector<Error>& causes() const;
  bool is_join() const;
  // A name for the error's type, used by %T; empty when the error has no typed payload.
  const std::string& type_name() const;

  // Identity of the error node itself (two copies of one error are the same node).
  bool SameAs(const Error& other) const { return node_ == other.node_; }

 private:
  struct Node {
    std::string message;
    std::vector<Error> causes;
    const Sentinel* sentinel = nullptr;
    std::any payload;
    std::string type_name;
    bool join = false;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

  friend bool Is(const Error& err, const Sentinel& sentinel);
  template <class T>
  friend const T* As(const Error& err);
  template <class T>
  friend const T* PayloadOf(const Error& err);

  std::shared_ptr<const Node> node_;
};

// Whether the error or any error it wraps or joins (depth first) is the sentinel's.
bool Is(const Error& err, const Sentinel& sentinel);

// The first typed payload of type T found in the error's tree (depth first), or null.
// The pointer lives as long as any copy of the error.
template <class T>
const T* As(const Error& err) {
  if (const T* found = std::any_cast<T>(&err.node_->payload)) return found;
  for (const Error& cause : err.node_->causes) {
    if (const T* found = As<T>(cause)) return found;
  }
  return nullptr;
}

// The typed payload of this error node itself (not of its causes), or null: for code that
// switches on what an error is rather than on what it wraps.
template <class T>
const T* PayloadOf(const Error& err) {
  return std::any_cast<T>(&err.node_->payload);
}

template <ErrorPayload T>
Error Error::Typed(T payload, std::string type_name) {
  auto node = std::make_shared<Node>();
  node->message = payload.Error();
  node->payload = std::move(payload);
  node->type_name = std::move(type_name);
  return Error(std::move(node));
}

template <ErrorPayload T>
Error Error::TypedWrapping(T payload, Error cause, std::string type_name) {
  auto node = std::make_shared<Node>();
  node->message = payload.Error();
  node->causes.push_back(std::move(cause));
  node->payload = std::move(payload);
  node->type_name = std::move(type_name);
  return Error(std::move(node));
}

// Typed error: a limit was exceeded.
struct LimitError {
  long long max = 0;
  std::string Error() const;
};

}  // namespace ot

// The shapes that carry an error out of a call (Status, Result<T>) and their early-return
// helpers come with the error value itself.
#include "base/errors/status.h"  // IWYU pragma: export
