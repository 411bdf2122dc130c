// What a type is made of, so that graph validation can prove that no node and no run state
// carries edges or graphs of its own (routing data that would let a node pick its successor
// outside the declared edges).
//
// Walk<T> visits T's member types: a record's fields (from its jsonrecord field list, or a
// Describes<T> specialisation naming them), a list's or optional's element, a map's key and
// value, a function's parameters then its result. Numbers, texts, enums, variants, std::any and
// pointers to an abstract base end the walk; so do the types of packages below this one, which
// cannot name an edge. Any other type fails to compile, so no state type escapes the scan.
#pragma once

#include <any>
#include <array>
#include <chrono>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/errors/error.h"
#include "base/jsonrecord/raw_json.h"
#include "base/jsonrecord/record.h"

namespace ot::node {

// A type's named member types: `using Types = std::tuple<A, B>;` and
// `static constexpr std::array<std::string_view, 2> kNames{"a", "b"};`.
template <class T>
struct Describes;

// The report name of a type that hides topology; empty for every other type.
template <class T>
struct HidesTopology {
  static constexpr std::string_view kName = "";
};

// A type that ends the walk: it holds no routing data.
template <class T>
struct Opaque : std::false_type {};

namespace scan {

template <class T, template <class...> class Of>
struct IsOf : std::false_type {};
template <template <class...> class Of, class... A>
struct IsOf<Of<A...>, Of> : std::true_type {};

template <class T>
struct Function : std::false_type {};
template <class R, class... A>
struct Function<std::function<R(A...)>> : std::true_type {
  using Result = R;
  using Params = std::tuple<A...>;
};

template <class T>
struct Array : std::false_type {};
template <class E, size_t N>
struct Array<std::array<E, N>> : std::true_type {};

template <class T>
const void* Identity() {
  static const char id = 0;
  return &id;
}

}  // namespace scan

using ScanPath = std::vector<const void*>;

template <class T>
Status Walk(ScanPath& path);

template <class Tuple, size_t... I>
Status WalkAll(ScanPath& path, std::index_sequence<I...>) {
  Status result;
  ((result.ok() ? (result = Walk<std::tuple_element_t<I, Tuple>>(path), 0) : 0), ...);
  return result;
}

template <class T>
Status WalkField(ScanPath& path, std::string_view name) {
  Status s = Walk<T>(path);
  if (s.ok()) return s;
  return Fail(Error::New("field " + std::string(name) + " " + s.error().message()));
}

template <class T>
Status WalkMembers(ScanPath& path) {
  if constexpr (jsonrecord::FieldRecord<T>) {
    Status result;
    std::apply(
        [&](const auto&... field) {
          ((result.ok() ? (result = WalkField<std::remove_cvref_t<decltype(std::declval<T&>().*(field.member))>>(
                               path, field.key),
                           0)
                        : 0),
           ...);
        },
        jsonrecord::Record<T>::kFields);
    return result;
  } else {
    using Types = typename Describes<T>::Types;
    Status result;
    [&]<size_t... I>(std::index_sequence<I...>) {
      ((result.ok() ? (result = WalkField<std::tuple_element_t<I, Types>>(path, Describes<T>::kNames[I]), 0) : 0), ...);
    }(std::make_index_sequence<std::tuple_size_v<Types>>{});
    return result;
  }
}

template <class T0>
Status Walk(ScanPath& path) {
  using T = std::remove_cvref_t<T0>;
  const void* id = scan::Identity<T>();
  for (const void* seen : path) {
    if (seen == id) return {};  // recursive types end here
  }
  if constexpr (!HidesTopology<T>::kName.empty()) {
    return Fail(Error::New("reaches " + std::string(HidesTopology<T>::kName) + ", which hides topology from Edges()"));
  } else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_same_v<T, std::string> ||
                       std::is_same_v<T, std::string_view> || std::is_same_v<T, std::any> ||
                       std::is_same_v<T, std::monostate> || std::is_same_v<T, jsonrecord::RawJSON> ||
                       std::is_same_v<T, Error> || std::is_same_v<T, Status> || Opaque<T>::value ||
                       scan::IsOf<T, std::variant>::value || scan::IsOf<T, std::chrono::duration>::value) {
    return {};
  } else if constexpr (scan::IsOf<T, ot::Result>::value) {
    return Walk<typename T::value_type>(path);
  } else if constexpr (std::is_pointer_v<T>) {
    if constexpr (std::is_abstract_v<std::remove_cv_t<std::remove_pointer_t<T>>>) return {};
    else return Walk<std::remove_pointer_t<T>>(path);
  } else if constexpr (scan::IsOf<T, std::shared_ptr>::value || scan::IsOf<T, std::unique_ptr>::value) {
    using E = std::remove_cv_t<typename T::element_type>;
    if constexpr (std::is_abstract_v<E> && !jsonrecord::FieldRecord<E>) {
      if constexpr (requires { typename Describes<E>::Types; }) {
        path.push_back(id);
        Status s = WalkMembers<E>(path);
        path.pop_back();
        return s;
      } else {
        return {};
      }
    } else {
      return Walk<E>(path);
    }
  } else if constexpr (scan::IsOf<T, std::vector>::value || scan::IsOf<T, std::optional>::value ||
                       scan::IsOf<T, std::deque>::value || scan::IsOf<T, std::set>::value || scan::Array<T>::value) {
    return Walk<typename T::value_type>(path);
  } else if constexpr (scan::IsOf<T, std::map>::value) {
    OT_RETURN_IF_ERROR(Walk<typename T::key_type>(path));
    return Walk<typename T::mapped_type>(path);
  } else if constexpr (scan::Function<T>::value) {
    using Params = typename scan::Function<T>::Params;
    OT_RETURN_IF_ERROR(WalkAll<Params>(path, std::make_index_sequence<std::tuple_size_v<Params>>{}));
    return Walk<typename scan::Function<T>::Result>(path);
  } else {
    path.push_back(id);
    Status s = WalkMembers<T>(path);
    path.pop_back();
    return s;
  }
}

// The walk from a node's own type, with an empty path.
template <class T>
Status ScanTopology() {
  ScanPath path;
  return Walk<T>(path);
}

}  // namespace ot::node
