// An optional part of a model record held by pointer, so that the many records without it stay
// narrow: an action carries a dwell, a bracket or a path only for a few of its types, and a
// state a dwell only when one is declared, while std::optional keeps the whole value inline in
// every one of them. It reads and is written like the optional it stands for, copies deeply and
// compares by value.
//
//   Boxed<Dwell> wake;                 // empty
//   wake = StaticDwell{.Value = 2};    // holds a Dwell
//   if (wake) Sample(*wake);
//   wake.reset();
#pragma once

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace ot::model {

template <class T>
class Boxed {
 public:
  using value_type = T;

  Boxed() = default;
  Boxed(std::nullopt_t) {}  // NOLINT: written as the optional it stands for
  template <class U = T>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, Boxed> &&
           !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t> &&
           !std::is_same_v<std::remove_cvref_t<U>, std::optional<T>>)
      Boxed(U&& value)  // NOLINT: converts as an optional does
      : value_(std::make_unique<T>(std::forward<U>(value))) {}
  Boxed(std::optional<T> value)  // NOLINT: converts as an optional does
      : value_(value ? std::make_unique<T>(std::move(*value)) : nullptr) {}
  Boxed(const Boxed& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& other) {
    if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;
  Boxed& operator=(std::nullopt_t) {
    value_.reset();
    return *this;
  }
  ~Boxed() = default;

  template <class... Args>
  T& emplace(Args&&... args) {
    value_ = std::make_unique<T>(std::forward<Args>(args)...);
    return *value_;
  }
  void reset() { value_.reset(); }

  bool has_value() const { return value_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  // The part; it must be present.
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return value_.get(); }
  const T* operator->() const { return value_.get(); }

  friend bool operator==(const Boxed& a, const Boxed& b) {
    return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
  }
  friend bool operator==(const Boxed& a, std::nullopt_t) { return !a.has_value(); }

 private:
  std::unique_ptr<T> value_;
};

}  // namespace ot::model
