// The shared store helpers against the server.
#include "data/pg/stores/conventions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/printfmt/printfmt.h"
#include "base/testing/status_matchers.h"
#include "data/models/errors.h"
#include "data/models/id.h"
#include "data/pg/pgtest/server.h"

namespace ot::stores {
namespace {

using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;

// The test framework builds a new fixture object for each test, and SetUp gives it a database of
// its own. Tests can therefore reuse slugs and leave rows behind without affecting one another.
class StoreHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    log::Logger quiet([](std::string_view) {});
    backend::OpenOptions options;
    options.logger = &quiet;
    auto db =
        backend::Database::OpenWithDial(Context::Background(), pgtest::Shared().FreshDatabase(), "local", options);
    // A fatal failure here also keeps the test body from running, so no test starts with an empty
    // db_.
    ASSERT_THAT(db, IsOk());
    db_ = *db;
  }

  // A lab row in the given states; its id.
  models::LabID Lab(std::string_view slug, std::string_view lifecycle, std::string_view content) {
    // The row is written with plain SQL, so a test can set up any pair of lifecycle and content
    // states the table accepts without going through a store's own steps.
    auto row = db_->QueryRow(Context::Background(),
                             "INSERT INTO labs (slug, lifecycle_state, content_state) VALUES ($1, $2, $3) RETURNING id",
                             {slug, lifecycle, content});
    EXPECT_THAT(row, IsOk());
    models::LabID id;
    EXPECT_THAT(ScanColumn(*row, 0, id), IsOk());
    return id;
  }

  std::shared_ptr<backend::Database> db_;
};

// A well-formed id that no test inserts. It passes ToParam and reaches the server, where it
// matches no row, unlike the zero id, which stops before the statement is sent.
models::LabID UnknownLab() { return *models::ParseLabID("6f1c2a3e-0b4d-4e5f-8a9b-0c1d2e3f4a5b"); }

TEST_F(StoreHelpers, DeletesReportMissingRows) {
  const Context ctx = Context::Background();
  EXPECT_TRUE(Is(deleteID(ctx, *db_, Table::kLabs, "lab", UnknownLab()).error(), models::ErrNotFound));
  const models::LabID lab = Lab("gone", "ready", "ready");
  EXPECT_THAT(deleteID(ctx, *db_, Table::kLabs, "lab", lab), IsOk());
  // The id was valid a moment ago, so ErrNotFound here shows that the first delete really removed
  // the row.
  EXPECT_TRUE(Is(deleteID(ctx, *db_, Table::kLabs, "lab", lab).error(), models::ErrNotFound));
  // A statement the server refuses is wrapped with the kind word.
  EXPECT_THAT(deleteID(ctx, *db_, Table::kGuestLinks, "guest link", backend::Param("not-a-uuid")),
              StatusIs(::testing::StartsWith("guest link repository: deleting: ERROR: invalid input syntax for type "
                                             "uuid")));
  // The zero id never reaches the server.
  EXPECT_THAT(deleteID(ctx, *db_, Table::kLabs, "lab", models::LabID()), StatusIs("invalid lab id: zero UUID"));
}

TEST_F(StoreHelpers, LifecycleAndContentConflictsAreExplainedByASecondRead) {
  const Context ctx = Context::Background();
  // The four rows separate the two state columns. "moving" is ready in lifecycle but not in
  // content, while "deleting" is off in both, which shows that the lifecycle state is reported
  // first.
  const models::LabID ready = Lab("ready", "ready", "ready");
  const models::LabID moving = Lab("moving", "ready", "moving");
  const models::LabID deleting = Lab("deleting", "deleting", "missing");
  const models::LabID creating = Lab("creating", "creating", "ready");
  // The helper runs while the array is being built, so `got` already holds its outcome and the
  // loop below only compares. `want` is the whole message and `sentinel` the error that must be
  // found in its chain.
  struct Case {
    std::string name;
    Status got;
    std::string want;
    const Sentinel* sentinel;
  };
  // The sentinel texts are spelled out instead of taken from the errors, so a change of wording
  // fails the test.
  const std::string conflict = "laboratory hierarchy lifecycle transition conflict";
  const std::string not_mutable = "laboratory content is moving, missing, or conflicting";
  // None of these calls changes a row: each guarded write expects "creating" on a row that is
  // "ready". The cases can therefore share rows and stand in any order.
  const Case cases[] = {
      {"deleteLifecycle creating on a ready row",
       deleteLifecycle(ctx, *db_, Table::kLabs, "lab", ready, models::LifecycleCreating),
       conflict + ": expected creating, found ready", &models::ErrLifecycleConflict},
      {"lifecycleTransitionError ready on a moving row",
       lifecycleTransitionError(ctx, *db_, Table::kLabs, moving, models::LifecycleReady),
       not_mutable + ": state moving", &models::ErrContentNotMutable},
      {"lifecycleTransitionError deleting on a moving row",
       lifecycleTransitionError(ctx, *db_, Table::kLabs, moving, models::LifecycleDeleting),
       conflict + ": expected deleting, found ready", &models::ErrLifecycleConflict},
      {"lifecycleTransitionError ready on a ready row (changed in between)",
       lifecycleTransitionError(ctx, *db_, Table::kLabs, ready, models::LifecycleReady),
       conflict + ": expected ready, found ready", &models::ErrLifecycleConflict},
      {"contentMutationError on a deleting row", contentMutationError(ctx, *db_, Table::kLabs, deleting),
       conflict + ": state deleting", &models::ErrLifecycleConflict},
      {"contentMutationError on a moving row", contentMutationError(ctx, *db_, Table::kLabs, moving),
       not_mutable + ": state moving", &models::ErrContentNotMutable},
      {"recordLifecycleError on a row in another state",
       recordLifecycleError(ctx, *db_, Table::kLabs, "lab", ready, models::LifecycleCreating, "boom"),
       conflict + ": expected creating, found ready", &models::ErrLifecycleConflict},
      {"contentMutationError on a missing row", contentMutationError(ctx, *db_, Table::kLabs, UnknownLab()),
       "laboratory record not found", &models::ErrNotFound},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(c.got, StatusIs(c.want)) << c.name;
    if (!c.got.ok()) {
      EXPECT_TRUE(Is(c.got.error(), *c.sentinel)) << c.name;
    }
  }

  // The matching case: the row is in the expected state, so the message is stored and no second
  // read is needed.
  EXPECT_THAT(recordLifecycleError(ctx, *db_, Table::kLabs, "lab", creating, models::LifecycleCreating, "disk full"),
              IsOk());
  auto error = db_->QueryRow(ctx, "SELECT lifecycle_error FROM labs WHERE slug = 'creating'");
  EXPECT_EQ(error->Text(0), "disk full");
  // This delete still expects "creating", so it also proves that recording the error left the
  // lifecycle state alone.
  EXPECT_THAT(deleteLifecycle(ctx, *db_, Table::kLabs, "lab", creating, models::LifecycleCreating), IsOk());
  EXPECT_TRUE(Is(deleteLifecycle(ctx, *db_, Table::kLabs, "lab", creating, models::LifecycleCreating).error(),
                 models::ErrNotFound));
}

TEST_F(StoreHelpers, UniqueViolationsAreRecognised) {
  const Context ctx = Context::Background();
  Lab("taken", "ready", "ready");
  // Only the slug repeats the row above; the columns left out take their defaults.
  auto again = db_->Exec(ctx, "INSERT INTO labs (slug) VALUES ('taken')", {});
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(IsUniqueViolation(again.error()));
  // Stores wrap errors with %w before passing them on, so the check has to find the SQLSTATE
  // through the added prefix.
  EXPECT_TRUE(IsUniqueViolation(printfmt::Errorf("lab repository: creating: %w", again.error())));
  // No row holds this slug, so the refusal has another cause than a duplicate and must not be
  // taken for one.
  auto refused = db_->Exec(ctx, "INSERT INTO labs (slug) VALUES ('Bad')", {});
  EXPECT_FALSE(IsUniqueViolation(refused.error()));
}

TEST_F(StoreHelpers, TheCallersDeadlineEndsTheStatementInsideTheStoreMessage) {
  const Context background = Context::Background();
  const models::LabID lab = Lab("locked", "ready", "ready");
  auto holder = db_->Begin(background);
  ASSERT_THAT(holder, IsOk());
  // The open transaction locks every lab row, so the delete below has to wait until its time runs
  // out.
  ASSERT_THAT(holder->Exec(background, "SELECT * FROM labs FOR UPDATE"), IsOk());
  // 200 ms is far below the store's 10 s, so the caller's limit is the one that ends the wait.
  auto [caller, cancel] = Context::WithTimeout(background, std::chrono::milliseconds(200));
  Status deleted = deleteID(caller, *db_, Table::kLabs, "lab", lab);
  EXPECT_THAT(deleted, StatusIs("lab repository: deleting: context deadline exceeded"));
  // Rolling back frees the lock. The row is still there, since the timed-out delete removed
  // nothing, and the next delete can succeed.
  ASSERT_THAT(holder->Rollback(background), IsOk());
  cancel(std::nullopt);

  // The store's own deadline is released on return: the caller's context stays live.
  auto [live, stop] = Context::WithCancel(background);
  EXPECT_THAT(deleteID(live, *db_, Table::kLabs, "lab", lab), IsOk());
  // Deadline cancels only the context it derived; had that reached the caller's, Err would report
  // a cancellation here.
  EXPECT_THAT(live.Err(), IsOk());
  stop(std::nullopt);
}

TEST_F(StoreHelpers, AStoreUsedAfterCloseFails) {
  // The id converts without trouble, so the failure comes from the closed database and carries the
  // store's prefix.
  db_->Close();
  EXPECT_THAT(deleteID(Context::Background(), *db_, Table::kLabs, "lab", UnknownLab()),
              StatusIs("lab repository: deleting: postgres: database is closed"));
}

}  // namespace
}  // namespace ot::stores
