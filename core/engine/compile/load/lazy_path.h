// A config path made only when it is read.
//
// The conversion checks extend a path for every condition they meet and report at few of them.
// A lazy path holds the owner's path and the step below it, and extends the owner only when a
// check reads it, which is on a problem:
//
//   const LazyPath at = LazyPath::Below(event_path, &provenance::ConfigPath::Condition, 2);
//   Result<model::Condition> cond = ParseCondition(raw, machine, cfg, false, context, at, warnings);
//   return issue::Violation{rule, at, {raw.field}}.AsError();  // event_path.Condition(2) made here
//
// A path converts to a ready lazy path, so a check that takes a LazyPath still takes a path. Like
// LazyText it refers to the path it was made from, which must outlive it: take it as a
// parameter, never keep it.
#pragma once

#include "core/engine/model/provenance/config_path.h"

namespace ot::load {

class LazyPath {
 public:
  // A step that extends a path by an index, as ConfigPath::Condition does.
  using IndexStep = provenance::ConfigPath (provenance::ConfigPath::*)(int) const;

  // A ready path.
  LazyPath(const provenance::ConfigPath& ready) : owner_(&ready) {}  // NOLINT(google-explicit-constructor)

  // `owner` extended by `step(index)` when read.
  static LazyPath Below(const provenance::ConfigPath& owner, IndexStep step, int index) {
    LazyPath path(owner);
    path.step_ = step;
    path.index_ = index;
    return path;
  }

  // The path; extended anew on each call when it is made lazily.
  provenance::ConfigPath Get() const { return step_ != nullptr ? (owner_->*step_)(index_) : *owner_; }
  operator provenance::ConfigPath() const { return Get(); }  // NOLINT(google-explicit-constructor)

 private:
  const provenance::ConfigPath* owner_;
  IndexStep step_ = nullptr;
  int index_ = 0;
};

}  // namespace ot::load
