#include "manage/laboratory/lab/lab_fixture_test.h"
#include "manage/laboratory/labidentity/labidentity.h"

namespace ot::lab {
namespace {

TEST(GuestKey, Shape) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto key = NewGuestKey();
    ASSERT_TRUE(key.ok());
    ASSERT_EQ(key->size(), 35u) << *key;
    for (size_t at = 0; at < key->size(); ++at) {
      char c = (*key)[at];
      if (at + 1 == 9 || at + 1 == 18 || at + 1 == 27) {
        EXPECT_EQ(c, '-') << *key;  // 1-based positions 9, 18 and 27
      } else {
        EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '2' && c <= '7')) << *key;
      }
    }
    EXPECT_TRUE(labidentity::IsGuestKeyShape(*key)) << *key;
    seen.insert(*key);
  }
  EXPECT_EQ(seen.size(), 200u);
}

class GuestLinkTest : public LabTest {
 protected:
  void SetUp() override {
    LabTest::SetUp();
    acme = ReadyLab("acme", "acme.com", /*is_public=*/true);
    other = ReadyLab("other", "acme.com");
    dev = Workbench(acme, "dev");
    published = Workbench(acme, "published", models::WorkbenchPublished);
    draft = Scenario(dev, "draft");
    shown = Scenario(published, "shown");
    theirs = Scenario(Workbench(other, "published", models::WorkbenchPublished), "theirs");
  }
  models::Lab acme, other;
  models::Workbench dev, published;
  models::Scenario draft, shown, theirs;
};

TEST_F(GuestLinkTest, CreateListDelete) {
  lab::Lab lab = service->NewLab(acme);
  auto ada = Member("ada@acme.com");
  auto first = lab.CreateGuestLink(ctx, ada, shown.ID);
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->LabID, acme.ID);
  EXPECT_EQ(first->ScenarioID, shown.ID);
  EXPECT_NE(first->CreatedAt, models::Time{});
  auto second = lab.CreateGuestLink(ctx, ada, shown.ID);
  ASSERT_TRUE(second.ok());
  EXPECT_NE(first->Key, second->Key);

  auto listed = lab.GuestLinks(ctx, ada);
  ASSERT_TRUE(listed.ok());
  EXPECT_THAT(*listed, ElementsAre(*first, *second));

  // Unknown keys, and keys in other letter case, delete nothing and succeed.
  std::string shouted = first->Key;
  for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& key : {shouted, std::string("aaaaaaaa-aaaaaaaa-aaaaaaaa-aaaaaaaa"), std::string()}) {
    EXPECT_THAT(lab.DeleteGuestLink(ctx, ada, key), IsOk()) << key;
  }
  EXPECT_EQ(lab.GuestLinks(ctx, ada)->size(), 2u);
  ASSERT_THAT(lab.DeleteGuestLink(ctx, ada, first->Key), IsOk());
  EXPECT_THAT(*lab.GuestLinks(ctx, ada), ElementsAre(*second));
}

TEST_F(GuestLinkTest, OnlyPublishedScenariosOfThisLab) {
  lab::Lab lab = service->NewLab(acme);
  auto ada = Member("ada@acme.com");  // a member of both labs
  const std::string not_found = "laboratory record not found";
  EXPECT_THAT(lab.CreateGuestLink(ctx, ada, draft.ID), StatusIs(HasSubstr(not_found)));
  EXPECT_THAT(lab.CreateGuestLink(ctx, ada, theirs.ID), StatusIs(HasSubstr(not_found)));
  EXPECT_THAT(lab.CreateGuestLink(ctx, ada, *models::ParseScenarioID("0b9c4a8e-58a1-4f7e-9d55-2f6a1c3e7b10")),
              StatusIs(HasSubstr(not_found)));
  Force("scenarios", "lifecycle_state = 'creating'", shown.ID.String());
  EXPECT_THAT(lab.CreateGuestLink(ctx, ada, shown.ID), StatusIs(HasSubstr(not_found)));
  EXPECT_TRUE(lab.GuestLinks(ctx, ada)->empty());
}

TEST_F(GuestLinkTest, CallersWhoMayNotManageLinks) {
  lab::Lab lab = service->NewLab(acme);
  lab::Lab private_lab = service->NewLab(other);
  EXPECT_THAT(lab.CreateGuestLink(ctx, Anonymous(), shown.ID), StatusIs("authentication required"));
  EXPECT_THAT(lab.DeleteGuestLink(ctx, Anonymous(), "x"), StatusIs("authentication required"));
  EXPECT_THAT(lab.GuestLinks(ctx, Anonymous()), StatusIs("lab is read-only for this caller"));
  EXPECT_THAT(private_lab.GuestLinks(ctx, Anonymous()), StatusIs("unknown lab"));
  auto eve = Member("eve@evil.com");
  EXPECT_THAT(lab.CreateGuestLink(ctx, eve, shown.ID), StatusIs("lab is read-only for this caller"));
  EXPECT_THAT(lab.DeleteGuestLink(ctx, eve, "x"), StatusIs("lab is read-only for this caller"));
  EXPECT_THAT(private_lab.CreateGuestLink(ctx, eve, theirs.ID), StatusIs("unknown lab"));
}

}  // namespace
}  // namespace ot::lab
