// A config path made only when it is read.
//
// The conversion and link passes, and the checks they call in other packages, extend a path for
// every condition and action they meet and report at few of them. Handing down the making of the
// path instead of the path keeps a clean compile from allocating one per element:
//
//   const auto condition_path = [&] { return event_path.Condition(2); };
//   ParseCondition(raw, machine, cfg, false, context, condition_path, warnings);
//   return issue::Violation{rule, at, {raw.field}}.AsError();  // the path is made here
//
// A path converts to a ready lazy path, so a check that takes a LazyPath still takes a path. Like
// a std::string_view it refers to what it was made from (the path or the callable), which must
// outlive it: take it as a parameter, never keep it.
#pragma once

#include <concepts>
#include <type_traits>

#include "core/engine/model/provenance/config_path.h"

namespace ot::issue {

class LazyPath {
 public:
  // A ready path.
  LazyPath(const provenance::ConfigPath& ready) : ready_(&ready) {}  // NOLINT(google-explicit-constructor)
  // A path that `make()` returns when it is read.
  template <class Make>
  requires(!std::same_as<std::remove_cvref_t<Make>, LazyPath> &&
           std::is_invocable_r_v<provenance::ConfigPath, const Make&>)
      LazyPath(const Make& make)  // NOLINT(google-explicit-constructor)
      : make_(&Invoke<Make>), maker_(&make) {}

  // The path; made anew on each call when it is made lazily.
  provenance::ConfigPath Get() const { return make_ != nullptr ? make_(maker_) : *ready_; }
  operator provenance::ConfigPath() const { return Get(); }  // NOLINT(google-explicit-constructor)

 private:
  template <class Make>
  static provenance::ConfigPath Invoke(const void* make) {
    return (*static_cast<const Make*>(make))();
  }

  const provenance::ConfigPath* ready_ = nullptr;
  provenance::ConfigPath (*make_)(const void*) = nullptr;
  const void* maker_ = nullptr;
};

}  // namespace ot::issue
