/*
 * Pins down how sync scopes decide on a path, from a single glob up to the set of rules that
 * changes over time. The glob cases are a table run through one parameterized test; the scope
 * tests compile whole rule sets and ask them about paths. The last tests change a ScopeSet and
 * read it back through Paths, whose IncludeOnly is also a type that CompileScope takes. Each test
 * builds its own objects, so the order of the tests doesn't matter.
 */
#include "manage/labsync/scope.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/status_matchers.h"

namespace ot::labsync {
namespace {

using ::ot::testing::StatusIs;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The name becomes the suffix of the generated test's name, so it must be unique in the table and
// hold only letters, digits and underscores.
struct GlobCase {
  const char* name;
  const char* glob;
  const char* path;
  bool matches;
};

class GlobTest : public ::testing::TestWithParam<GlobCase> {};

TEST_P(GlobTest, MatchesWholePaths) {
  const GlobCase& c = GetParam();
  EXPECT_EQ(Glob(c.glob).Matches(c.path), c.matches) << c.glob << " vs " << c.path;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GlobTest,
    ::testing::Values(GlobCase{"folder_glob_file", "/wb/sc/**", "wb/sc/config.yaml", true},
                      GlobCase{"folder_glob_nested", "/wb/sc/**", "wb/sc/seed/people.csv", true},
                      GlobCase{"folder_glob_not_folder_itself", "/wb/sc/**", "wb/sc", false},
                      GlobCase{"folder_glob_not_sibling_prefix", "/wb/sc/**", "wb/scx/a", false},
                      GlobCase{"leading_slash_optional", "wb/sc/**", "wb/sc/config.yaml", true},
                      GlobCase{"star_one_element", "wb/*/x.yaml", "wb/a/x.yaml", true},
                      GlobCase{"star_not_across_slash", "wb/*/x.yaml", "wb/a/b/x.yaml", false},
                      GlobCase{"double_star_needs_both_slashes", "a/**/b", "a/b", false},
                      GlobCase{"double_star_middle", "a/**/b", "a/x/y/b", true},
                      GlobCase{"question_one_char", "file?.txt", "file1.txt", true},
                      GlobCase{"question_not_two", "file?.txt", "file12.txt", false},
                      GlobCase{"question_not_slash", "file?.txt", "file/.txt", false},
                      GlobCase{"dot_is_literal", "a.b", "a.b", true},
                      GlobCase{"dot_not_any_char", "a.b", "aXb", false},
                      GlobCase{"brackets_literal", "[x]", "[x]", true},
                      GlobCase{"brackets_not_class", "[x]", "x", false},
                      GlobCase{"triple_star", "a/***", "a/b/c", true},
                      GlobCase{"many_stars_no_blowup", "**a**a**a**a**a**a**b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false}),
    [](const ::testing::TestParamInfo<GlobCase>& p) { return std::string(p.param.name); });

TEST(ScopeTest, FixedExclusionsHoldUnderEveryScope) {
  auto full = CompileScope(FullTree{});
  ASSERT_TRUE(full.ok());
  auto only = CompileScope(IncludeOnly{.IncludeGlobs = {"**"}});
  ASSERT_TRUE(only.ok());
  // The widest scope of each kind is used, so a false answer can only come from the fixed
  // exclusions.
  for (const CompiledScope* scope : {&*full, &*only}) {
    EXPECT_FALSE(scope->Match(".git"));
    EXPECT_FALSE(scope->Match(".git/config"));
    EXPECT_FALSE(scope->Match(".ot-gcs-sync/baseline.json"));
    EXPECT_FALSE(scope->Match(".ot-gcs-sync"));
    EXPECT_FALSE(scope->Match("wb/.config.ot-partial-42.tmp"));
    EXPECT_FALSE(scope->Match(".config.ot-partial-42.tmp"));
    // Exclusions compare whole names: a longer name that merely starts like an excluded one is
    // still synced.
    EXPECT_TRUE(scope->Match(".github/workflow.yml"));
    EXPECT_TRUE(scope->Match(".ot-gcs-syncx"));
  }
}

TEST(ScopeTest, ExcludeBeatsIncludeAndDeletedAndDeferredBeatsInclude) {
  auto scope = CompileScope(IncludeOnly{.IncludeGlobs = {"/wb/**"},
                                        .ExcludeFiles = {"wb/tracked.yaml"},
                                        .DeletedGlobs = {"/wb/**", "/gone/**"},
                                        .DeferredGlobs = {"/wb/sc/experiments/**"}});
  ASSERT_TRUE(scope.ok());
  EXPECT_FALSE(scope->Match("wb/tracked.yaml"));
  EXPECT_FALSE(scope->DeliberatelyDeleted("wb/tracked.yaml"));
  EXPECT_FALSE(scope->Match("wb/sc/experiments/e1/data.db"));
  EXPECT_TRUE(scope->Match("wb/sc/config.yaml"));
  // No include glob covers "gone/", so the deleted glob alone brings the path into scope.
  EXPECT_TRUE(scope->Match("gone/x.csv"));
  EXPECT_TRUE(scope->DeliberatelyDeleted("gone/x.csv"));
  EXPECT_FALSE(scope->Match("other/x.csv"));
}

TEST(ScopeTest, EmptyIncludeOnlyMatchesNothingAndNilFails) {
  auto scope = CompileScope(IncludeOnly{});
  ASSERT_TRUE(scope.ok());
  EXPECT_FALSE(scope->Match("a"));
  EXPECT_FALSE(scope->Match("wb/sc/config.yaml"));
  // A default BisyncScope holds no scope at all and is an error, unlike an empty IncludeOnly,
  // which compiles and selects nothing.
  EXPECT_THAT(CompileScope(BisyncScope{}).error().message(), "lab sync: nil or unknown scope <nil>");
}

TEST(ScopeSetTest, ChangesFollowTheirTable) {
  ScopeSet set;
  ASSERT_TRUE(set.Apply(IncludePathDeferring{"/wb/sc/**", "/wb/sc/experiments/**"}).ok());
  // Applying the same change twice must leave one entry in each list.
  ASSERT_TRUE(set.Apply(IncludePathDeferring{"/wb/sc/**", "/wb/sc/experiments/**"}).ok());
  ASSERT_TRUE(set.Apply(IncludePath{"wb/sc/**"}).ok());  // another text: another entry
  IncludeOnly snap = set.Paths();
  EXPECT_THAT(snap.IncludeGlobs, ElementsAre("/wb/sc/**", "wb/sc/**"));
  EXPECT_THAT(snap.DeferredGlobs, ElementsAre("/wb/sc/experiments/**"));

  ASSERT_TRUE(set.Apply(ReleaseDeferred{"/wb/sc/experiments/**"}).ok());
  EXPECT_THAT(set.Paths().DeferredGlobs, IsEmpty());
  EXPECT_THAT(snap.DeferredGlobs, ElementsAre("/wb/sc/experiments/**"));  // the snapshot stays

  ASSERT_TRUE(set.Apply(IncludePathDeferring{"/wb/old/**", "/wb/old/experiments/**"}).ok());
  ASSERT_TRUE(set.Apply(DeletedPath{"/wb/old/**"}).ok());
  IncludeOnly after = set.Paths();
  EXPECT_THAT(after.DeletedGlobs, ElementsAre("/wb/old/**"));
  EXPECT_THAT(after.DeferredGlobs, IsEmpty());
  EXPECT_THAT(Status(set.Apply(ScopeChange{})), StatusIs("lab sync: nil or unknown scope change <nil>"));
}

TEST(ScopeSetTest, ReleaseUnderDropsOnlyEntriesBelowTheFolder) {
  ScopeSet set;
  for (const char* g : {"/wb/sc/**", "/wb/sc/experiments/**", "/wb/scx/experiments/**", "**"}) {
    set.Add(ScopeSet::List::kDeferred, g);
  }
  set.ReleaseUnder("/wb/sc/**");
  EXPECT_THAT(set.Paths().DeferredGlobs, ElementsAre("/wb/scx/experiments/**", "**"));
  set.Add(ScopeSet::List::kDeferred, "**/x");
  // A bare "**" has no folder in front of it, so only the entry with that same text is dropped,
  // not the whole list.
  set.ReleaseUnder("**");
  EXPECT_THAT(set.Paths().DeferredGlobs, ElementsAre("/wb/scx/experiments/**", "**/x"));
}

}  // namespace
}  // namespace ot::labsync
