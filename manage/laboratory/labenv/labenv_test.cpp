/*
 * Checks how the lab's environment name, sync branch and bucket prefix follow from OT_ENV, and
 * which values Validate refuses. The first two tests pass in a lookup built by Env, so they never
 * depend on the process's own environment. The last test leaves the lookup argument out and
 * changes the real variable with setenv and unsetenv, putting back a value saved at its start.
 */
#include "manage/laboratory/labenv/labenv.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace ot::labenv {
namespace {

// A lookup that answers OT_ENV with `value` (nothing: unset) and nothing else.
Lookup Env(std::optional<std::string> value) {
  // The value is captured by copy because the returned lookup outlives this function's parameter.
  return [value](std::string_view name) { return name == kVariable ? value : std::nullopt; };
}

TEST(Environment, DerivesBranchAndPrefix) {
  struct Case {
    std::optional<std::string> value;
    std::string environment, branch, prefix;
  };
  // Unset and empty both mean dev. Only prod gets a branch of another name, main; its prefix still
  // says prod.
  const Case cases[] = {
      {std::nullopt, "dev", "dev", "dev-acme"}, {"", "dev", "dev", "dev-acme"},
      {"prod", "prod", "main", "prod-acme"},    {"staging", "staging", "staging", "staging-acme"},
      {"Prod", "Prod", "Prod", "Prod-acme"},  // neither derivation validates
  };
  for (const Case& c : cases) {
    Lookup lookup = Env(c.value);
    EXPECT_EQ(Environment(lookup), c.environment);
    EXPECT_EQ(SyncBranch(lookup), c.branch);
    EXPECT_EQ(BucketPrefix(models::Slug("acme"), lookup), c.prefix);
  }
}

TEST(Validate, AcceptsShortLowercaseSlugs) {
  // The last accepted value is 16 characters long, "a" and 15 nines; the refused list below has
  // one of 17.
  for (std::optional<std::string> ok :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("prod"),
        std::optional<std::string>("a"), std::optional<std::string>(std::string("a") + std::string(15, '9'))}) {
    EXPECT_TRUE(Validate(Env(ok)).ok()) << ok.value_or("<unset>");
  }
  // The length 4 keeps the NUL inside the string; without it the value would end at "de" and be
  // valid.
  for (const std::string& bad :
       std::vector<std::string>{"Prod", "1dev", "dev_1", "-dev", std::string("a") + std::string(16, 'b'),
                                std::string("de\0v", 4), "dev\n"}) {
    Status status = Validate(Env(bad));
    ASSERT_FALSE(status.ok()) << bad;
    EXPECT_THAT(status.error().message(), ::testing::StartsWith("OT_ENV=\""));
    EXPECT_THAT(status.error().message(),
                ::testing::EndsWith("\": must be a short lowercase slug (dev, staging, prod, ...)"));
  }
  EXPECT_EQ(Validate(Env("dev_1")).error().message(),
            "OT_ENV=\"dev_1\": must be a short lowercase slug (dev, staging, prod, ...)");
}

TEST(Environment, ReadsTheProcessEnvironmentAtEveryCall) {
  // The one test that touches the process environment; no other thread runs here.
  std::optional<std::string> saved = ProcessLookup(kVariable);
  ASSERT_EQ(setenv("OT_ENV", "staging", 1), 0);
  EXPECT_EQ(Environment(), "staging");
  ASSERT_EQ(setenv("OT_ENV", "prod", 1), 0);
  EXPECT_EQ(SyncBranch(), "main");
  ASSERT_EQ(unsetenv("OT_ENV"), 0);
  EXPECT_EQ(Environment(), "dev");
  // A variable that was unset at the start needs no restoring, since unsetenv has just removed it.
  if (saved) setenv("OT_ENV", saved->c_str(), 1);
}

}  // namespace
}  // namespace ot::labenv
