// Map problems collected with a cap. A map is one byte per cell and may hold up to 16,777,216
// cells, and a legend any number of keys; a diagnostic per bad cell or key would take
// gigabytes, so only the first kMapProblemLimit are kept (in order) and the rest are counted
// into one closing R1802: "environment map: and 7 more cells like these". A problem past the
// cap is only counted: AddWith formats it only when it is kept.
//
//   CappedProblems problems("cells", ConfigPath::Environment().Map().Property("grid"));
//   problems.AddWith([&] { return MapViolation(path, printfmt::Sprintf(...)); });
//   return problems.Join();
//
// Not thread-safe; one per pass over the map.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "base/errors/error_list.h"
#include "core/engine/model/provenance/config_path.h"

namespace ot::environment {

inline constexpr int64_t kMapProblemLimit = 100;

class CappedProblems {
 public:
  // `noun` names what the problems are about ("rows", "cells"); the closing violation is raised
  // at `tail_path`.
  CappedProblems(std::string_view noun, provenance::ConfigPath tail_path);

  void Add(Error err);
  void Add(const Status& err);
  // Adds the problem `make()` returns (an Error), calling it only when the problem is kept.
  template <typename Make>
  void AddWith(Make&& make) {
    if (Full()) {
      ++more_;
    } else {
      kept_.Add(std::forward<Make>(make)());
    }
  }
  // The kept problems and, when some were only counted, the closing violation; none when empty.
  Status Join() const;

 private:
  bool Full() const { return static_cast<int64_t>(kept_.size()) >= kMapProblemLimit; }

  std::string noun_;
  provenance::ConfigPath tail_path_;
  ErrorList kept_;
  int64_t more_ = 0;
};

}  // namespace ot::environment
