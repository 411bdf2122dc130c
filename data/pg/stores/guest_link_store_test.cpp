// The guest link store against the server.
#include "data/pg/stores/guest_link_store.h"

#include "data/pg/stores/store_fixture_test.h"

namespace ot::stores {
namespace {

using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;

// Takes a Result straight from a call, without a named variable. The failure test comes first,
// since error() has a meaning only for a failed result.
template <class T>
bool IsErrNotFound(const Result<T>& result) {
  return !result && Is(result.error(), models::ErrNotFound);
}

// One scenario that can be linked, one that fails only because its workbench is not published, and
// one that can be linked but belongs to another lab.
class GuestLinkStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    lab = Lab("lab");
    other = Lab("other");
    published = Scenario(Workbench(lab, "published", models::WorkbenchPublished), "shown");
    on_dev = Scenario(Workbench(lab, "dev"), "draft");
    elsewhere = Scenario(Workbench(other, "published", models::WorkbenchPublished), "theirs");
  }
  models::Lab lab, other;
  models::Scenario published, on_dev, elsewhere;
};

TEST_F(GuestLinkStoreTest, LinksOpenOnlyReadyPublishedScenariosOfTheirLab) {
  auto link = set.GuestLinks->Create(ctx, lab.ID, published.ID, "key-1");
  ASSERT_THAT(link, IsOk());
  EXPECT_EQ(link->LabID, lab.ID);
  EXPECT_EQ(link->ScenarioID, published.ID);
  EXPECT_EQ(link->Key, "key-1");

  // Sets the state directly. The scenario and workbench of this lab stay ready, so the third case
  // below fails on the lab's state alone.
  Force("labs", "lifecycle_state = 'deleting'", other.ID.String());
  struct Case {
    std::string name;
    models::LabID lab;
    models::ScenarioID scenario;
  };
  for (const Case& c :
       {Case{"a scenario on the dev workbench", lab.ID, on_dev.ID},
        Case{"another lab's scenario", lab.ID, elsewhere.ID}, Case{"a lab being deleted", other.ID, elsewhere.ID}}) {
    SCOPED_TRACE(c.name);
    // The names give the keys "key-a sce", "key-anoth" and "key-a lab". They differ from each
    // other and from "key-1", so no refusal can come from a duplicate key.
    auto refused = set.GuestLinks->Create(ctx, c.lab, c.scenario, "key-" + c.name.substr(0, 5));
    EXPECT_TRUE(!refused && Is(refused.error(), models::ErrNotFound));
  }
  // Only the first link is stored: a refused create leaves no row behind.
  EXPECT_EQ(db_->QueryRow(ctx, "SELECT count(*) FROM guest_links")->Text(0), "1");
  // With the lab ready again every condition holds, and the insert gets as far as the key. "key-1"
  // is taken in the first lab, which shows that keys are unique over all labs.
  Force("labs", "lifecycle_state = 'ready'", other.ID.String());
  EXPECT_THAT(set.GuestLinks->Create(ctx, other.ID, elsewhere.ID, "key-1"),
              StatusIs(::testing::StartsWith("guest link repository: creating target " + elsewhere.ID.String() +
                                             ": ERROR: duplicate key")));

  auto resolved = set.GuestLinks->ResolveScenarioID(ctx, lab.ID, "key-1");
  ASSERT_THAT(resolved, IsOk());
  EXPECT_EQ(*resolved, published.ID);
  for (auto [name, lab_id, key] : {std::tuple{"wrong lab", other.ID, "key-1"}, {"unknown key", lab.ID, "key-2"}}) {
    auto missing = set.GuestLinks->ResolveScenarioID(ctx, lab_id, key);
    EXPECT_TRUE(!missing && Is(missing.error(), models::ErrNotFound)) << name;
  }
  // Keys are bound as they are, quotes and all.
  const std::string hostile = "k' OR '1'='1";
  // In SQL built by pasting, the quote would end the literal and the rest would make the condition
  // true. As a parameter it is stored and compared whole.
  ASSERT_THAT(set.GuestLinks->Create(ctx, lab.ID, published.ID, hostile), IsOk());
  resolved = set.GuestLinks->ResolveScenarioID(ctx, lab.ID, hostile);
  ASSERT_THAT(resolved, IsOk());
  EXPECT_EQ(*resolved, published.ID);
  // "k" is the part before the quote. No link has that key, so the stored key was not cut there.
  EXPECT_TRUE(IsErrNotFound(set.GuestLinks->ResolveScenarioID(ctx, lab.ID, "k")));
  // The length of 10 counts five characters, the NUL and "tail". Without it the string would end
  // at the NUL and become "key-1", which does resolve.
  EXPECT_THAT(set.GuestLinks->ResolveScenarioID(ctx, lab.ID, std::string("key-1\0tail", 10)),
              StatusIs(::testing::HasSubstr("NUL")));
}

TEST_F(GuestLinkStoreTest, ListDeleteAndCascade) {
  auto first = set.GuestLinks->Create(ctx, lab.ID, published.ID, "a");
  auto second = set.GuestLinks->Create(ctx, lab.ID, published.ID, "b");
  auto third = set.GuestLinks->Create(ctx, lab.ID, published.ID, "c");
  ASSERT_THAT(first, IsOk());
  ASSERT_THAT(second, IsOk());
  ASSERT_THAT(third, IsOk());
  // Two links of one instant are listed by id.
  ASSERT_TRUE(
      db_->Exec(ctx, "UPDATE guest_links SET created_at = '2027-01-01 00:00:00+00' WHERE key IN ('b', 'c')").ok());
  auto listed = set.GuestLinks->ListByParentID(ctx, lab.ID);
  ASSERT_THAT(listed, IsOk());
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].Key, "a");
  // The IDs are raw bytes here, so they are compared in their printed form, which sorts in the
  // same order.
  EXPECT_LT(models::id_internal::formatID((*listed)[1].ID), models::id_internal::formatID((*listed)[2].ID));
  // A lab with no links is a success with an empty list, not ErrNotFound.
  auto empty = set.GuestLinks->ListByParentID(ctx, other.ID);
  ASSERT_THAT(empty, IsOk());
  EXPECT_TRUE(empty->empty());

  ASSERT_THAT(set.GuestLinks->DeleteByID(ctx, first->ID), IsOk());
  // A repeated delete matches no row and reports that, so a caller can tell it from the first.
  Status again = set.GuestLinks->DeleteByID(ctx, first->ID);
  EXPECT_TRUE(!again.ok() && Is(again.error(), models::ErrNotFound));

  ASSERT_THAT(set.Scenarios->TransitionLifecycle(ctx, published.ID, models::LifecycleReady, models::LifecycleDeleting),
              IsOk());
  // "b" and "c" are still stored at this point. Deleting the scenario's row must remove both,
  // which the lookup and the empty listing confirm.
  ASSERT_THAT(set.Scenarios->DeleteLifecycle(ctx, published.ID, models::LifecycleDeleting), IsOk());
  auto gone = set.GuestLinks->ResolveScenarioID(ctx, lab.ID, "b");
  EXPECT_TRUE(!gone && Is(gone.error(), models::ErrNotFound));
  listed = set.GuestLinks->ListByParentID(ctx, lab.ID);
  ASSERT_THAT(listed, IsOk());
  EXPECT_TRUE(listed->empty());
}

}  // namespace
}  // namespace ot::stores
