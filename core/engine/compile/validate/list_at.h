// Bounds-checked access to the config's lists by their signed index types.
#pragma once

#include <cstdint>
#include <vector>

namespace ot::validate {

// The element at `i`, or null when `i` lies outside the list (negative indices mean "none").
template <class T>
const T* ListAt(const std::vector<T>& list, int64_t i) {
  return i >= 0 && i < static_cast<int64_t>(list.size()) ? &list[static_cast<size_t>(i)] : nullptr;
}

}  // namespace ot::validate
