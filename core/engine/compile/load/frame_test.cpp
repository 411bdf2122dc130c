/*
 * Checks frame resolution through a run of calls that share one warnings list and one result
 * object, so later steps also show that an earlier result is overwritten.
 */
#include "core/engine/compile/load/frame.h"

#include <gtest/gtest.h>

#include "base/testing/status_matchers.h"
#include "core/engine/compile/load/rules.h"

namespace ot::load {
namespace {

using model::Frame;
using model::Reads;
using provenance::ConfigPath;

TEST(ResolveFrame, DefaultsDeclaredFramesAndRefusals) {
  const ConfigPath at = ConfigPath::Machine("M").State("S").Event("e").Action(0);
  // The two reads differ, so a result that set both to one frame cannot pass for these defaults.
  const Reads update_defaults{.Own = Frame::kLive, .Other = Frame::kSnapshot};

  issue::Warnings warnings;
  ResolvedFrame got;
  ASSERT_TRUE(ResolveFrame("", update_defaults, true, at, "update action", warnings, got).ok());
  EXPECT_EQ(got.Reads, update_defaults);
  EXPECT_FALSE(got.Declared);

  ASSERT_TRUE(ResolveFrame("live", model::kConditionDefaultReads, true, at, "condition", warnings, got).ok());
  EXPECT_EQ(got.Reads, model::Both(Frame::kLive));
  EXPECT_EQ(got.Frame, Frame::kLive);
  EXPECT_TRUE(got.Declared);
  // Covers both calls above: neither an empty text nor a frame on an operation that reads the
  // store warns.
  EXPECT_TRUE(warnings.empty());

  // A frame on an operation that reads nothing still applies, with a warning.
  ASSERT_TRUE(ResolveFrame("snapshot", update_defaults, false, at, "transition action", warnings, got).ok());
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].Rule, &ruleFrameNoReads);
  EXPECT_EQ(warnings[0].Error(), "a transition action reads nothing from the store, so frame: snapshot has no effect");

  // Frames are case-sensitive; the refusal lists the valid names and keeps the defaults.
  Status bad = ResolveFrame("Live", update_defaults, true, at, "update action", warnings, got);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "update action: frame: unknown value \"Live\" (valid: snapshot, live)");
  // The call before this one left Declared true and both reads at snapshot, so these checks fail
  // unless the refusal resets the result.
  EXPECT_EQ(got.Reads, update_defaults);
  EXPECT_FALSE(got.Declared);
}

}  // namespace
}  // namespace ot::load
