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

namespace ot::experiment {
namespace {

// A query that answers every statement with the next canned result.
model::DatasetQuery Canned(std::vector<Result<model::DatasetRows>> answers) {
  auto next = std::make_shared<std::vector<Result<model::DatasetRows>>>(std::move(answers));
  auto at = std::make_shared<size_t>(0);
  return [next, at](const Context&, int64_t, const std::string&,
                    const std::vector<std::any>&) -> Result<model::DatasetRows> {
    if (*at >= next->size()) return Fail("no more answers");
    return (*next)[(*at)++];
  };
}

model::DatasetRows One(std::any v) { return model::DatasetRows{.Columns = {"x"}, .Rows = {{std::move(v)}}}; }

ReadSession Over(model::DatasetQuery q) {
  return [q](const DatasetReader& reader) { return reader(q); };
}

TEST(ReadTexts, UnexpectedAnswersAndFailuresSayWhatWasRead) {
  auto cfg = testing::CompileTestdata("shop.yaml");
  ASSERT_NE(cfg, nullptr);
  auto counted = ReadDatasetInstances(Canned({One(std::string("many"))}), *cfg, "Account", 0, 0, {}, false);
  ASSERT_FALSE(counted.ok());
  EXPECT_EQ(counted.error().message(), "counting Account: got string");
  auto nothing = ReadDatasetInstances(Canned({model::DatasetRows{}}), *cfg, "Account", 0, 0, {}, false);
  ASSERT_FALSE(nothing.ok());
  EXPECT_EQ(nothing.error().message(), "counting Account: got <nil>");

  auto events = readEventPage(Over(Canned({One(int64_t{1}), One(2.5)})), *cfg, 0, 0, OldestFirst, {});
  ASSERT_FALSE(events.ok());
  EXPECT_EQ(events.error().message(), "reading the event log: counting the event log: got float64");
  auto failed = readEventPage([](const DatasetReader&) -> ot::Status { return Error::New("disk gone"); }, *cfg, 0, 0,
                              OldestFirst, {});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "reading the event log: disk gone");

  auto detail = readEntityDetail(Canned({Fail("no table")}), *cfg, "Account", "Account-00000001");
  ASSERT_FALSE(detail.ok());
  EXPECT_EQ(detail.error().message(), "reading the dataset's Account table: no table");
  for (auto [machine, id] : {std::pair{"Nobody", "1"}, std::pair{"Account", "Account-x"}}) {
    auto missing = readEntityDetail(Canned({}), *cfg, machine, id);
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(ot::Is(missing.error(), ErrEntityNotFound));
  }
  auto none = readEntityDetail(Canned({model::DatasetRows{.Columns = {"ID"}}}), *cfg, "Account", "7");
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(ot::Is(none.error(), ErrEntityNotFound));
}

TEST(EventEntry, RecordsTheFirstBadValueOfARow) {
  auto cfg = testing::CompileTestdata("shop.yaml");
  ASSERT_NE(cfg, nullptr);
  auto row = [](std::vector<std::any> head) {
    head.resize(16);
    return head;
  };
  struct Case {
    const char* name;
    std::vector<std::any> row;
    std::string want;  // empty: decodes
  };
  const Case cases[] = {
      {"empty", row({}), ""},
      {"a text where a number goes", row({std::string("7")}), "decoding an event log row: unexpected value 7 (string)"},
      {"the first failure wins", row({int64_t{1}, 2.5, std::string("x")}),
       "decoding an event log row: unexpected value 2.5 (float64)"},
      {"fields that are no object",
       row({int64_t{1}, int64_t{0}, int64_t{1}, std::any(), std::string("A"), std::any(), std::any(), std::any(),
            std::any(), std::any(), std::any(), std::any(), std::string("3")}),
       "decoding an event log row: unexpected value 3 (string): not a JSON object"},
      {"null fields decode to nothing",
       row({int64_t{1}, int64_t{0}, int64_t{1}, std::any(), std::string("A"), std::any(), std::any(), std::any(),
            std::any(), std::any(), std::any(), std::any(), std::string("null")}),
       ""},
      {"invalid UTF-8 inside the JSON",
       row({std::any(), std::any(), std::any(), std::any(), std::any(), std::any(), std::any(), std::any(), std::any(),
            std::any(), std::any(), std::any(), std::string("{\"a\":\"\xff\"}")}),
       ""},
      {"a reference id that is no text",
       row({std::any(), std::any(), std::any(), std::any(), std::any(), std::any(), std::any(), std::any(), std::any(),
            std::any(), std::any(), std::any(), std::any(), std::string("{\"hub\":3}")}),
       "decoding an event log row: unexpected value 3 (a reference id that is no text)"},
      {"a short row", {int64_t{1}}, "decoding an event log row: 1 values, want 16"},
  };
  for (const Case& c : cases) {
    auto e = eventEntry(*cfg, c.row);
    if (c.want.empty()) {
      EXPECT_TRUE(e.ok()) << c.name << ": " << e.error().message();
      continue;
    }
    ASSERT_FALSE(e.ok()) << c.name;
    EXPECT_EQ(e.error().message(), c.want) << c.name;
  }
  auto replaced = eventEntry(*cfg, cases[5].row);
  ASSERT_TRUE(replaced.ok());
  EXPECT_EQ(std::get<std::string>(replaced->Fields.at("a").V), "\xef\xbf\xbd");
}

}  // namespace
}  // namespace ot::experiment
