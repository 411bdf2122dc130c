/*
 * Builds each shape of error as a fresh node, filled in while still mutable and then held through
 * a pointer to const. Texts are composed once, at construction, from the causes' finished texts,
 * so message() only returns a stored string. Is searches the tree of causes that Wrap, WithCause
 * and Join leave behind.
 */
#include "base/errors/error.h"

#include <string>

namespace ot {

Error Error::New(std::string message) {
  auto node = std::make_shared<Node>();
  node->message = std::move(message);
  return Error(std::move(node));
}

Error Error::From(const Sentinel& sentinel) {
  auto node = std::make_shared<Node>();
  node->message = std::string(sentinel.message());
  // Only the address is kept, so the sentinel must outlive every copy of the error.
  node->sentinel = &sentinel;
  return Error(std::move(node));
}

Error Error::Wrap(Error cause, std::string_view context) {
  std::string message(context);
  message += ": ";
  // Read before the cause is moved on, since a moved-from error has a null node.
  message += cause.message();
  return WithCause(std::move(message), std::move(cause));
}

Error Error::WithCause(std::string message, Error cause) {
  auto node = std::make_shared<Node>();
  node->message = std::move(message);
  node->causes.push_back(std::move(cause));
  return Error(std::move(node));
}

Error Error::Join(std::vector<Error> errors) {
  auto node = std::make_shared<Node>();
  for (size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) node->message += '\n';
    node->message += errors[i].message();
  }
  // Moved only after the loop has read every text; an empty list still gives a join, with empty
  // text.
  node->causes = std::move(errors);
  node->join = true;
  return Error(std::move(node));
}

const std::string& Error::message() const { return node_->message; }
const std::vector<Error>& Error::causes() const { return node_->causes; }
bool Error::is_join() const { return node_->join; }
const std::string& Error::type_name() const { return node_->type_name; }

bool Is(const Error& err, const Sentinel& sentinel) {
  if (err.node_->sentinel == &sentinel) return true;
  for (const Error& cause : err.node_->causes) {
    if (Is(cause, sentinel)) return true;
  }
  return false;
}

std::string LimitError::Error() const { return "limit of " + std::to_string(max) + " exceeded"; }

}  // namespace ot
