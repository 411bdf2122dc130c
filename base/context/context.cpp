#include "base/context/context.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace ot {

// One link of the chain. `ended` nodes keep their error; live children are held weakly so that a
// parent's cancel reaches them without keeping them alive.
struct Context::Node {
  std::shared_ptr<Node> parent;  // values and liveness are inherited from it
  bool cancellable = false;      // has a cancel function or a deadline of its own
  bool detached = false;         // a WithoutCancel link: governs, but never ends
  std::optional<Clock::time_point> deadline;
  const void* key = nullptr;
  std::any value;

  mutable std::mutex mu;
  mutable std::condition_variable_any cv;
  std::optional<Error> err;
  std::optional<Error> cause;
  std::vector<std::weak_ptr<Node>> children;
};

namespace {

using Node = Context::Node;

// The nearest node that can end by itself (a cancel function or a deadline), or null.
const Node* Governor(const Node* node) {
  while (node != nullptr && !node->cancellable) node = node->parent.get();
  return node;
}

void End(const std::shared_ptr<Node>& node, const Error& err, const std::optional<Error>& cause) {
  std::vector<std::weak_ptr<Node>> children;
  {
    std::lock_guard lock(node->mu);
    if (node->err) return;
    // A deadline that has already passed is the reason, whatever ends the node now.
    bool expired = node->deadline && Context::Clock::now() >= *node->deadline;
    node->err = expired ? Error::From(ErrDeadlineExceeded) : err;
    node->cause = cause ? cause : std::optional<Error>(err);
    children.swap(node->children);
  }
  node->cv.notify_all();
  for (auto& weak : children) {
    if (auto child = weak.lock()) End(child, err, cause);
  }
}

// The error of a governing node: its stored end, or a deadline that has passed.
Status NodeErr(const Node& node) {
  std::lock_guard lock(node.mu);
  if (node.err) return *node.err;
  if (node.deadline && Context::Clock::now() >= *node.deadline) return Error::From(ErrDeadlineExceeded);
  return {};
}

}  // namespace

Context Context::Background() {
  static const std::shared_ptr<Node> root = std::make_shared<Node>();
  return Context(root);
}

Context::Cancellable Context::Derive(const Context& parent, std::optional<Clock::time_point> deadline) {
  auto node = std::make_shared<Node>();
  node->parent = parent.node_;
  node->cancellable = true;
  auto inherited = parent.Deadline();
  if (inherited && (!deadline || *inherited < *deadline)) deadline = inherited;
  node->deadline = deadline;

  // Register with the nearest governing ancestor so its cancel reaches this node; when it has
  // already ended, this node starts ended.
  if (const Node* governor = Governor(parent.node_.get())) {
    auto* gov = const_cast<Node*>(governor);
    std::optional<Error> ended, cause;
    {
      std::lock_guard lock(gov->mu);
      if (gov->err) {
        ended = gov->err;
        cause = gov->cause;
      } else {
        std::erase_if(gov->children, [](const std::weak_ptr<Node>& w) { return w.expired(); });
        gov->children.push_back(node);
      }
    }
    if (ended) End(node, *ended, cause);
  }
  std::weak_ptr<Node> weak = node;
  CancelFunc cancel = [weak](std::optional<Error> cause) {
    if (auto n = weak.lock()) End(n, Error::From(ErrCanceled), cause);
  };
  return {Context(std::move(node)), std::move(cancel)};
}

Context::Cancellable Context::WithCancel(const Context& parent) { return Derive(parent, std::nullopt); }

Context::Cancellable Context::WithDeadline(const Context& parent, Clock::time_point deadline) {
  return Derive(parent, deadline);
}

Context::Cancellable Context::WithTimeout(const Context& parent, Clock::duration timeout) {
  return Derive(parent, Clock::now() + timeout);
}

Context Context::WithValue(const Context& parent, const void* key, std::any value) {
  auto node = std::make_shared<Node>();
  node->parent = parent.node_;
  node->key = key;
  node->value = std::move(value);
  return Context(std::move(node));
}

Context Context::WithoutCancel(const Context& parent) {
  // A value-less link whose liveness does not look upwards: Governor stops at a cancellable
  // node, so mark it cancellable with no deadline and never end it.
  auto node = std::make_shared<Node>();
  node->parent = parent.node_;
  node->cancellable = true;
  node->detached = true;
  return Context(std::move(node));
}

Status Context::Err() const {
  const Node* governor = Governor(node_.get());
  if (governor == nullptr) return {};
  return NodeErr(*governor);
}

Status Context::Cause() const {
  const Node* governor = Governor(node_.get());
  if (governor == nullptr) return {};
  {
    std::lock_guard lock(governor->mu);
    if (governor->err) return *governor->cause;
  }
  return NodeErr(*governor);
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  const Node* governor = Governor(node_.get());
  return governor == nullptr ? std::nullopt : governor->deadline;
}

bool Context::CanEnd() const {
  const Node* governor = Governor(node_.get());
  if (governor == nullptr) return false;
  return !governor->detached;
}

bool Context::Wait(std::stop_token stop) const {
  const Node* governor = Governor(node_.get());
  if (governor == nullptr) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait(lock, stop, [] { return false; });
    return false;
  }
  std::unique_lock lock(governor->mu);
  auto ended = [&] { return governor->err.has_value(); };
  if (governor->deadline) {
    if (governor->cv.wait_until(lock, stop, *governor->deadline, ended)) return true;
    if (stop.stop_requested()) return false;
    return true;  // the deadline passed
  }
  governor->cv.wait(lock, stop, ended);
  return governor->err.has_value();
}

const std::any* Context::Value(const void* key) const {
  for (const Node* node = node_.get(); node != nullptr; node = node->parent.get()) {
    if (node->key == key && node->key != nullptr) return &node->value;
  }
  return nullptr;
}

}  // namespace ot
