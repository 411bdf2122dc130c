/*
 * Checks how Classify and ClassifyError turn an error chain into the code and message of a reply.
 * Each test builds an error, usually wraps or joins it, and compares the outcome with an expected
 * code or Fault. Together they pin these rules: a Fault under wrapping wins with its own code and
 * bare message, a StatementError becomes an invalid request with its own text, and other errors
 * take a code from the condition they hold while keeping the full wrapped message.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/printfmt/printfmt.h"
#include "core/engine/model/outcome.h"
#include "core/experiment/errors.h"
#include "data/models/errors.h"
#include "manage/laboratory/experiment/errors.h"
#include "runtime/local/application/fault.h"

namespace ot::application {
namespace {

TEST(Classify, AFaultPassesEveryLayerUnchanged) {
  const ot::Error fault = NewFault(kStale, "the scenario changed");
  EXPECT_EQ(fault.message(), "the scenario changed");  // a fault's text is its message alone
  const ot::Error wrapped = ot::Error::Wrap(ot::Error::Wrap(fault, "running"), "experiment.run");
  // Both wrapping texts, "running" and "experiment.run", are dropped here, so the reply shows only
  // the fault's own words.
  EXPECT_EQ(Classify(wrapped), (Fault{"stale", "the scenario changed"}));
  // A fault wrapping a known condition keeps its own code.
  const ot::Error over = ot::Error::TypedWrapping(Fault{"not-ready", "wait"}, ot::Error::From(models::ErrNotFound));
  EXPECT_EQ(Classify(over), (Fault{"not-ready", "wait"}));
}

TEST(Classify, AStatementErrorIsTheRequestsFaultWithoutThePrefix) {
  const ot::Error statement = ot::Error::Typed(model::StatementError{"Parser Error: syntax error at \"FORM\""});
  // The "duckdb: " prefix has to be present first, or the next check would not prove that Classify
  // leaves it out.
  ASSERT_EQ(statement.message(), "duckdb: Parser Error: syntax error at \"FORM\"");
  EXPECT_EQ(Classify(ot::Error::Wrap(statement, "querying the dataset")),
            (Fault{"invalid-request", "Parser Error: syntax error at \"FORM\""}));
}

TEST(Classify, ConditionsByTheirCodeThroughWrapping) {
  struct Case {
    ot::Error err;
    std::string code;
  };
  const Case cases[] = {
      {ot::Error::From(models::ErrNotFound), "not-found"},
      {ot::Error::From(experiment::ErrEntityNotFound), "not-found"},
      {ot::Error::From(models::ErrStatusConflict), "stale"},
      {labexperiment::ErrStatusConflict(), "stale"},
      {ot::Error::From(models::ErrNoCredential), "unavailable"},
      {ot::Error::From(experiment::ErrExperimentNotReady), "not-ready"},
      {ot::Error::From(experiment::ErrInvalidFilter), "invalid-request"},
      {ot::Error::Typed(labexperiment::ValidationError{}), "invalid-request"},
      {ot::Error::From(models::ErrContentNotMutable), "invalid-request"},
      {ot::Error::From(models::ErrReadOnly), "invalid-request"},
      {ot::Error::From(labexperiment::ErrCheckpointNotLoadable), "invalid-request"},
      {ot::Error::From(experiment::ErrDatasetAlreadyOpen), "invalid-request"},
      {ot::Error::New("laboratory record not found"), "internal"},  // the same text is not the condition
      {ot::Error::From(models::ErrNoExperiment), "internal"},
      {ot::Error::New("disk full"), "internal"},
  };
  for (const Case& c : cases) {
    const ot::Error wrapped = printfmt::Errorf("opening %q: %w", "farm", c.err);
    // The condition sits one level down, so a row passes only if the lookup follows the wrapping.
    EXPECT_EQ(ClassifyError(wrapped), c.code) << c.err.message();
    // Unlike a fault, a condition keeps the wrapping text: the message is that of the outer error,
    // not of c.err.
    EXPECT_EQ(Classify(wrapped), (Fault{c.code, wrapped.message()})) << c.err.message();
  }
}

TEST(Classify, TheFirstCodeInOrderDecides) {
  // A failure that is both a conflict and a missing record is reported as missing.
  const ot::Error both =
      ot::Error::Join({ot::Error::From(models::ErrStatusConflict), ot::Error::From(models::ErrNotFound)});
  // The conflict is joined first and still loses, so the classifier's order decides and not the
  // order in the join.
  EXPECT_EQ(ClassifyError(both), "not-found");
  const ot::Error later =
      ot::Error::Join({ot::Error::From(experiment::ErrInvalidFilter), ot::Error::From(models::ErrNoCredential)});
  EXPECT_EQ(ClassifyError(later), "unavailable");
}

}  // namespace
}  // namespace ot::application
