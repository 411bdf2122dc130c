/*
 * Compares authored values by tree and tracks, per thread, where decoded nodes are copied.
 * ValueCopies and ValueCopiesPaused save open_copies on opening and put it back on closing, so
 * they must close in reverse order.
 */
#include "core/engine/model/authoring/condition_value.h"

#include "core/engine/model/authoring/rewrite_marker.h"

namespace ot::authoring {
namespace {

// Tags count, so the number 3 differs from the text "3". Order counts too, so {a: 1, b: 2} differs
// from {b: 2, a: 1}.
bool SameTree(const yaml::Node* a, const yaml::Node* b) {
  if (a == nullptr || b == nullptr) return a == b;
  const yaml::Node& x = yaml::Resolve(*a);
  const yaml::Node& y = yaml::Resolve(*b);
  if (x.kind != y.kind || x.tag != y.tag || x.value != y.value || x.content.size() != y.content.size()) return false;
  for (size_t i = 0; i < x.content.size(); ++i) {
    if (!SameTree(x.content[i], y.content[i])) return false;
  }
  return true;
}

thread_local ValueCopies* open_copies = nullptr;

}  // namespace

ValueCopies::ValueCopies(yaml::Document& into) : copier_(into), outer_(open_copies) { open_copies = this; }

ValueCopies::~ValueCopies() { open_copies = outer_; }

ValueCopiesPaused::ValueCopiesPaused() : paused_(open_copies) { open_copies = nullptr; }

ValueCopiesPaused::~ValueCopiesPaused() { open_copies = paused_; }

const yaml::Node& ValueCopies::Keep(const yaml::Node& node) {
  return open_copies == nullptr ? node : open_copies->copier_.Copy(node);
}

bool RawValue::operator==(const RawValue& other) const {
  if (marker != nullptr || other.marker != nullptr) {
    return marker != nullptr && other.marker != nullptr && *marker == *other.marker;
  }
  return SameTree(node, other.node);
}

}  // namespace ot::authoring
