// Validation findings as a reader sees them (code, severity, path key, line, text), for tests
// that pin where each issue lands in the scenario text as well as what it says.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "base/printfmt/printfmt.h"
#include "core/engine/compile/load/compile_test_util.h"
#include "core/engine/compile/validate/validate.h"

namespace ot::validate::testing {

struct Located {
  std::string Code;
  issue::Severity Severity = issue::Severity::kError;
  std::string Path;  // the path key
  int Line = 0;      // 0 when no position is known
  std::string Message;
  bool operator==(const Located&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const Located& f) {
    return os << f.Code << " sev=" << static_cast<int>(f.Severity) << " " << f.Path << " line " << f.Line << ": "
              << f.Message;
  }
};

// The finding `rule` raises at the path key and line, its template filled with `args`.
inline Located Want(const issue::Rule& rule, std::string path, int line, std::vector<printfmt::Arg> args = {}) {
  return {std::string(rule.Code), rule.Severity, std::move(path), line, printfmt::Sprintf(rule.Description, args)};
}

// The validation findings of a scenario text; the loader's errors, which the cases do not
// expect, go to `loader_errors`.
inline std::vector<Located> ValidatedAt(const std::string& text, std::string& loader_errors) {
  const load::LoadResult loaded = load::testing::Compile(text);
  loader_errors = issue::Join(issue::ErrorIssues(loaded.Issues));
  std::vector<Located> out;
  if (loaded.Config == nullptr) return out;
  for (const issue::ValidationIssue& i : ValidateConfig(*loaded.Config, loaded.SourceMap.get(), loaded.Holes)) {
    out.push_back({std::string(i.Rule->Code), i.Rule->Severity, i.Path, i.Position.Line, i.Message});
  }
  return out;
}

// The validation findings of a scenario text after `change` has altered its config, for cases
// a scenario cannot state (the loader refuses them) but a config handed to validation may hold;
// positions still come from the text's source map.
template <class Change>
std::vector<Located> ValidatedAfter(const std::string& text, Change change, std::string& loader_errors) {
  const load::LoadResult loaded = load::testing::Compile(text);
  loader_errors = issue::Join(issue::ErrorIssues(loaded.Issues));
  std::vector<Located> out;
  if (loaded.Config == nullptr) return out;
  model::Config cfg = *loaded.Config;
  change(cfg);
  for (const issue::ValidationIssue& i : ValidateConfig(cfg, loaded.SourceMap.get(), loaded.Holes)) {
    out.push_back({std::string(i.Rule->Code), i.Rule->Severity, i.Path, i.Position.Line, i.Message});
  }
  return out;
}

// Only the findings whose code starts with one of `prefixes` ("G07", "W23", ...), so a case
// is not disturbed by the findings of other checks.
inline std::vector<Located> Only(std::vector<Located> found, const std::vector<std::string>& prefixes) {
  std::vector<Located> kept;
  for (Located& f : found) {
    for (const std::string& prefix : prefixes) {
      if (f.Code.starts_with(prefix)) {
        kept.push_back(std::move(f));
        break;
      }
    }
  }
  return kept;
}

// A named scenario text and the findings it must give.
struct LocatedCase {
  std::string name;
  std::string text;
  std::vector<Located> want;
};

// Checks each case's findings among the codes starting with one of `prefixes`, and that the
// loader refused nothing of its text.
inline void ExpectLocated(const std::vector<LocatedCase>& cases, const std::vector<std::string>& prefixes) {
  for (const LocatedCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string loader_errors;
    EXPECT_EQ(Only(ValidatedAt(c.text, loader_errors), prefixes), c.want);
    EXPECT_EQ(loader_errors, "");
  }
}

}  // namespace ot::validate::testing
