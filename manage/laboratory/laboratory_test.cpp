/*
 * Proves that the facade's names and the packages' names reach the same objects and functions.
 * Errors go through a table that compares addresses, then message texts, then matching with Is
 * through a wrapped error. Functions are compared by pointer for a sample of the names, and one is
 * called through the facade to show that the pointer works. The table is written by hand, so a new
 * sentinel in the header needs its own row here.
 */
#include "manage/laboratory/laboratory.h"

#include <gtest/gtest.h>

namespace ot::laboratory {
namespace {

struct Reexport {
  const char* name;
  // Taking the address of a reference gives the address of the object it is bound to, so equal
  // pointers here mean that no copy was made.
  const Sentinel* facade;
  const Sentinel* source;
  // Spelled out instead of read from the source, so rewording a message in its package fails the
  // test.
  std::string_view text;
};

// Each error of the facade is its source's very object, so Is holds across both names.
TEST(Facade, ErrorsAreTheirSourcesOwnValues) {
  // Most rows name the package the header binds to. ErrExperimentLimit and ErrActorNotBuilt name
  // labruntime and models instead, which also pins registry's names to those objects.
  const Reexport table[] = {
      {"ErrNotFound", &ErrNotFound, &models::ErrNotFound, "laboratory record not found"},
      {"ErrAlreadyExists", &ErrAlreadyExists, &models::ErrAlreadyExists, "laboratory record already exists"},
      {"ErrContentNotMutable", &ErrContentNotMutable, &models::ErrContentNotMutable,
       "laboratory content is moving, missing, or conflicting"},
      {"ErrReadOnly", &ErrReadOnly, &models::ErrReadOnly, "scenario is read-only on this workbench"},
      {"ErrNoWorkbench", &ErrNoWorkbench, &models::ErrNoWorkbench, "the Actor has no workbench"},
      {"ErrNoScenario", &ErrNoScenario, &models::ErrNoScenario, "the Actor has no scenario"},
      {"ErrNoExperiment", &ErrNoExperiment, &models::ErrNoExperiment, "the Actor has no experiment"},
      {"ErrExperimentNotReady", &ErrExperimentNotReady, &ostrel::ErrExperimentNotReady,
       "experiment is not ready for interactive control"},
      {"ErrEntityNotFound", &ErrEntityNotFound, &ostrel::ErrEntityNotFound, "entity not found"},
      {"ErrInvalidFilter", &ErrInvalidFilter, &ostrel::ErrInvalidFilter, "invalid instance filter"},
      {"ErrExperimentLimit", &ErrExperimentLimit, &labruntime::ErrExperimentLimit, "experiment limit reached"},
      {"ErrShuttingDown", &ErrShuttingDown, &registry::ErrShuttingDown,
       "the server is shutting down; try again in a moment"},
      {"ErrActorNotBuilt", &ErrActorNotBuilt, &models::ErrActorNotBuilt, "laboratory: actor not built by CreateActor"},
      {"ErrNoVerifiedEmail", &ErrNoVerifiedEmail, &lab::ErrNoVerifiedEmail,
       "a verified email is required to create a lab"},
      {"ErrDomainMismatch", &ErrDomainMismatch, &lab::ErrDomainMismatch,
       "lab domain must match your email domain or a subdomain of it"},
      {"ErrLabExists", &ErrLabExists, &lab::ErrLabExists, "a lab with this id already exists"},
      {"ErrLabNotFound", &ErrLabNotFound, &lab::ErrLabNotFound, "unknown lab"},
      {"ErrLabReadOnly", &ErrLabReadOnly, &lab::ErrLabReadOnly, "lab is read-only for this caller"},
  };
  for (const Reexport& row : table) {
    // EXPECT failures do not stop the loop, so the trace tells which row each one belongs to.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.facade, row.source);
    EXPECT_EQ(row.facade->message(), row.text);
    // Starts from the source's sentinel and asks with the facade's, with a layer of context
    // between, as a caller further up would see it.
    EXPECT_TRUE(Is(Error::Wrap(Error::From(*row.source), "context"), *row.facade));
  }
  // A limit refusal of any size matches the facade's sentinel.
  EXPECT_TRUE(Is(labruntime::LimitReached(3), ErrExperimentLimit));
}

TEST(Facade, FunctionsReachTheSameOperations) {
  EXPECT_EQ(NewLabRegistry, &registry::Registry::New);
  EXPECT_EQ(ParseScenarioSlugs, &access::ParseScenarioSlugs);
  EXPECT_EQ(ParseLabSlug, &labidentity::ParseLabSlug);
  EXPECT_EQ(RequireLabMember, &lab::RequireMember);
  auto parsed = ParseScenarioSlugs("acme", "dev", "herd");
  // ASSERT leaves the test here on failure, before parsed is dereferenced below.
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->ScenarioSlug.String(), "herd");
}

}  // namespace
}  // namespace ot::laboratory
