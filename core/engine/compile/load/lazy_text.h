// A text made only when it is read.
//
// The passes name the place of every problem they report ("machine \"Cow\", state \"Idle\",
// event \"eat\""), and visit far more places than have a problem. Handing down the making of
// the name instead of the name keeps a clean compile from formatting a text per event:
//
//   LinkActionSlice(actions, raw, machine, cfg, false, at,
//                   [&] { return printfmt::Sprintf("machine %q, state %q", name, state); });
//   LinkActionSlice(actions, raw, machine, cfg, false, at, site.Context);  // a ready text
//
// Like a std::string_view, it refers to what it was made from (the ready text or the callable)
// and must not outlive it: take it as a parameter, never keep it.
#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>

namespace ot::load {

class LazyText {
 public:
  // A ready text.
  LazyText(std::string_view text) : ready_(text) {}    // NOLINT(google-explicit-constructor)
  LazyText(const char* text) : ready_(text) {}         // NOLINT(google-explicit-constructor)
  LazyText(const std::string& text) : ready_(text) {}  // NOLINT(google-explicit-constructor)
  // A text that `make()` returns when it is read.
  template <class Make>
  requires(!std::same_as<std::remove_cvref_t<Make>, LazyText> && std::is_invocable_r_v<std::string, const Make&>)
      LazyText(const Make& make)  // NOLINT(google-explicit-constructor)
      : make_(&Invoke<Make>), maker_(&make) {}

  // The text; made anew on each call when it is made lazily.
  std::string Get() const { return make_ != nullptr ? make_(maker_) : std::string(ready_); }

 private:
  template <class Make>
  static std::string Invoke(const void* make) {
    return (*static_cast<const Make*>(make))();
  }

  std::string_view ready_;
  std::string (*make_)(const void*) = nullptr;
  const void* maker_ = nullptr;
};

}  // namespace ot::load
