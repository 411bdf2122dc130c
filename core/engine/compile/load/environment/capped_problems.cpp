/*
 * Keeps problems up to the cap and closes with a count of the rest; both Add overloads go through
 * AddWith, where that choice is made.
 */
#include "core/engine/compile/load/environment/capped_problems.h"

#include <utility>

#include "base/printfmt/printfmt.h"
#include "core/engine/compile/load/environment/rules.h"
#include "core/engine/issue/rule.h"

namespace ot::environment {

CappedProblems::CappedProblems(std::string_view noun, provenance::ConfigPath tail_path)
    : noun_(noun), tail_path_(std::move(tail_path)) {}

void CappedProblems::Add(Error err) {
  AddWith([&] { return std::move(err); });
}

void CappedProblems::Add(const Status& err) {
  if (!err.ok()) Add(err.error());
}

Status CappedProblems::Join() const {
  if (more_ == 0) return kept_.Join();
  // Join is const, and working on a copy keeps repeated calls from piling up closing violations.
  ErrorList all = kept_;
  const std::string text = printfmt::Sprintf("and %d more %s like these", more_, noun_);
  all.Add(issue::Violation{ruleEnvMap, tail_path_, {text}}.AsError());
  return all.Join();
}

}  // namespace ot::environment
