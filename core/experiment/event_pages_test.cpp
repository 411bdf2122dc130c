#include "core/experiment/event_pages.h"

#include <gtest/gtest.h>

#include "core/experiment/errors.h"
#include "core/experiment/experiment_testing.h"

namespace ot::experiment {
namespace {

void Exec(const std::string& path, const std::string& sql) {
  auto db = duckdb::Open(Context::Background(), path, /*read_only=*/false);
  ASSERT_TRUE(db.ok()) << db.error().message();
  auto r = db->Query(Context::Background(), duckdb::QueryMode::kAsWritten, sql);
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_TRUE(db->Close().ok());
}

TEST(EventPages, OrdersFiltersRefusalsAndRowsThatDoNotDecode) {
  testing::Workbench wb;
  auto cfg = testing::CompileTestdata("shop.yaml");
  ASSERT_NE(cfg, nullptr);
  auto e = testing::MustNew(wb.Of(cfg));
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(e->Run(Context::Background(), 3, std::nullopt, 0).ok());
  ASSERT_TRUE(e->Wait(Context::Background()).ok());
  const std::string path = e->DuckDBPath();
  ASSERT_TRUE(e->Close().ok());
  const ReadSession session = NativeDataset().Session(path);

  auto oldest = readEventSession(*cfg, 0, 0, OldestFirst, {}, session);
  ASSERT_TRUE(oldest.ok()) << oldest.error().message();
  ASSERT_GT(oldest->Total, 1);
  EXPECT_FALSE(oldest->NoEventLog);
  ASSERT_EQ(static_cast<int64_t>(oldest->Events.size()), std::min<int64_t>(oldest->Total, 100));
  auto newest = readEventSession(*cfg, 0, 0, NewestFirst, {}, session);
  ASSERT_TRUE(newest.ok());
  auto key = [](const telemetry::EventLogEntry& x) { return std::make_tuple(x.Turn, x.Partition, x.Seq); };
  for (size_t i = 1; i < oldest->Events.size(); ++i) {
    EXPECT_LT(key(oldest->Events[i - 1]), key(oldest->Events[i]));
    EXPECT_GT(key(newest->Events[i - 1]), key(newest->Events[i]));
  }
  const auto& first = oldest->Events[0];
  EXPECT_EQ(first.EntityType, "Account");
  EXPECT_EQ(first.Timestamp.substr(0, 11), "2024-05-0" + std::to_string(first.Turn + 1) + "T");

  // An event-name filter keeps the events of that name only.
  auto opened = readEventSession(*cfg, 0, 1000, OldestFirst, {.EventName = "open"}, session);
  ASSERT_TRUE(opened.ok());
  EXPECT_GT(opened->Total, 0);
  EXPECT_LT(opened->Total, oldest->Total);
  for (const auto& x : opened->Events) EXPECT_TRUE(x.EventName == "open" || x.MessageName == "open");

  // Refusals come before any read.
  const ReadSession never = [](const DatasetReader&) -> ot::Status {
    ADD_FAILURE() << "read";
    return {};
  };
  auto bad = readEventSession(*cfg, 0, 0, OldestFirst, {.EntityType = "Shopper"}, never);
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(ot::Is(bad.error(), ErrInvalidFilter));

  // A fields text that is JSON but no object fails the page; null decodes to nothing.
  Exec(path, "UPDATE event_log SET fields = 'null' WHERE seq = (SELECT min(seq) FROM event_log)");
  auto nulls = readEventSession(*cfg, 0, 0, OldestFirst, {}, session);
  ASSERT_TRUE(nulls.ok()) << nulls.error().message();
  Exec(path, "UPDATE event_log SET fields = '[1]' WHERE seq = (SELECT min(seq) FROM event_log)");
  auto broken = readEventSession(*cfg, 0, 0, OldestFirst, {}, session);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message().rfind("decoding an event log row: ", 0), 0u) << broken.error().message();

  // A dataset without main.event_log answers an empty page.
  const std::string bare = (wb.dir.path() / "bare.duckdb").string();
  Exec(bare, "CREATE TABLE t (x INTEGER)");
  auto none = readEventSession(*cfg, 0, 0, OldestFirst, {}, NativeDataset().Session(bare));
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_TRUE(none->NoEventLog);
  EXPECT_EQ(none->Total, 0);
  EXPECT_TRUE(none->Events.empty());
}

}  // namespace
}  // namespace ot::experiment
