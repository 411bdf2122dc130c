/*
 * Checks dataset reads at three levels: pages from a real dataset file, time formatting alone, and
 * the conversion of handmade rows. The fixture runs a shop scenario to its end and closes it
 * before a test reads, so the file no longer changes and holds 20 accounts. Several expectations
 * are taken from the same data by another route, such as plain SQL or an unfiltered page, so they
 * follow the scenario.
 */
#include "core/experiment/dataset_reads.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/duckdb/value.h"
#include "core/engine/model/spatial/environment.h"
#include "core/engine/model/timing.h"
#include "core/experiment/errors.h"
#include "core/experiment/experiment_testing.h"

namespace ot::experiment {
namespace {

// A shop run for a few turns, closed, its dataset read through a session over the file.
class DatasetInstances : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running. Wait comes before Close so that all
  // three turns have ended, and the path is fetched while the experiment is still open.
  void SetUp() override {
    cfg_ = testing::CompileTestdata("shop.yaml");
    ASSERT_NE(cfg_, nullptr);
    auto e = testing::MustNew(wb_.Of(cfg_));
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(e->Run(Context::Background(), 3, std::nullopt, 0).ok());
    ASSERT_TRUE(e->Wait(Context::Background()).ok());
    path_ = e->DuckDBPath();
    ASSERT_TRUE(e->Close().ok());
  }

  Result<InstancePage> Read(int64_t from, int64_t limit, const InstanceFilters& filters, bool system = false) {
    // The session's callback can return just a status, so the page leaves through this variable. A
    // refused filter stays in it as the read's own error, while a session failure is returned
    // separately below.
    std::optional<Result<InstancePage>> out;
    ot::Status s = NativeDataset().Session(path_)([&](const model::DatasetQuery& q) -> ot::Status {
      out = ReadDatasetInstances(q, *cfg_, "Account", from, limit, filters, system);
      return {};
    });
    if (!s.ok()) return Fail(s.error());
    return std::move(*out);
  }

  std::vector<std::string> Ids(const InstancePage& page) {
    std::vector<std::string> ids;
    // Throws if an instance lacks "ID" or holds it as something other than text, which fails the
    // test.
    for (const auto& inst : page.Instances) ids.push_back(std::any_cast<std::string>(inst.at("ID")));
    return ids;
  }

  testing::Workbench wb_;
  std::shared_ptr<const model::Config> cfg_;
  std::string path_;
};

TEST_F(DatasetInstances, FiltersPagesAndDisplayValues) {
  auto all = Read(0, 0, {});
  ASSERT_TRUE(all.ok()) << all.error().message();
  EXPECT_EQ(all->Total, 20);
  EXPECT_EQ(all->Limit, DefaultPageLimit);
  ASSERT_EQ(all->Instances.size(), 20u);
  EXPECT_EQ(std::any_cast<std::string>(all->Instances[0].at("ID")), "Account-00000001");
  // Timestamps show in RFC 3339, unplaced locations as the environment's text; system fields
  // other than ID are left out.
  const auto& first = all->Instances[0];
  // QueryFile prints the time inside double quotes, so the same quotes are added to the displayed
  // value before comparing.
  EXPECT_EQ("\"" + std::any_cast<std::string>(first.at("opened")) + "\"",
            testing::QueryFile(path_, "SELECT opened FROM main.account ORDER BY \"ID\" LIMIT 1").at(0));
  EXPECT_TRUE(first.at("stall").type() == typeid(std::string));
  EXPECT_EQ(first.count("Age"), 0u);
  EXPECT_EQ(first.count("StateMachine"), 0u);
  auto system = Read(0, 1, {}, true);
  ASSERT_TRUE(system.ok());
  EXPECT_EQ(std::any_cast<std::string>(system->Instances[0].at("StateMachine")), "Account");

  // The filters select what the SQL over the same table selects.
  auto busy = Read(0, 0, {.States = {"busy"}, .Predicates = {{"balance", FilterGte, "100"}}});
  ASSERT_TRUE(busy.ok()) << busy.error().message();
  int64_t idle_count = 0;
  for (const auto& inst : all->Instances) {
    if (std::any_cast<std::string>(inst.at("current_state")) == "idle") ++idle_count;
  }
  // Holds as long as each account that is not idle is busy and has a balance of at least 100. With
  // 8 idle accounts, for instance, the filter must find 12.
  EXPECT_EQ(busy->Total, 20 - idle_count);
  for (const auto& inst : busy->Instances) EXPECT_EQ(std::any_cast<std::string>(inst.at("current_state")), "busy");
  auto none = Read(0, 0, {.Predicates = {{"balance", FilterGte, "151"}}});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->Total, 0);
  auto gold = Read(0, 0, {.Predicates = {{"mood", FilterEq, "GOLD"}, {"stall", FilterEq, ""}}});
  ASSERT_TRUE(gold.ok()) << gold.error().message();
  EXPECT_EQ(gold->Total, 20);
  // The length is given because the text ends in a NUL byte, which a plain literal would lose: 12
  // visible characters and the NUL make 13. Taken as data it equals no mood; spliced into the SQL,
  // its OR could match rows.
  auto quoted = Read(0, 0, {.Predicates = {{"mood", FilterEq, std::string("x' OR '1'='1\0", 13)}}});
  ASSERT_TRUE(quoted.ok()) << quoted.error().message();
  EXPECT_EQ(quoted->Total, 0);

  // Windows.
  struct Window {
    int64_t from, limit, wantFrom, wantLimit;
    size_t rows;
  };
  // Starting at 18 of 20 leaves 2 rows, and starting at 25 leaves none while Total stays 20. The
  // INT64_MAX start would overflow if the code ever added the limit to it.
  for (const Window& w : {Window{-5, 0, 0, 100, 20}, Window{0, 5000, 0, 1000, 20}, Window{18, 5, 18, 5, 2},
                          Window{25, 5, 25, 5, 0}, Window{INT64_MAX, 1000, INT64_MAX, 1000, 0}}) {
    auto page = Read(w.from, w.limit, {});
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(page->From, w.wantFrom);
    EXPECT_EQ(page->Limit, w.wantLimit);
    EXPECT_EQ(page->Total, 20);
    EXPECT_EQ(page->Instances.size(), w.rows) << w.from;
  }
  auto tail = Read(18, 5, {});
  ASSERT_TRUE(tail.ok());
  // Offset 18 skips the accounts numbered 1 to 18, so the page begins at 19.
  EXPECT_EQ(Ids(*tail), (std::vector<std::string>{"Account-00000019", "Account-00000020"}));

  // Refusals come before any read, with the filters' own texts.
  auto bad = Read(0, 0, {.Predicates = {{"x\" OR 1=1 --", FilterEq, "1"}}});
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(ot::Is(bad.error(), ErrInvalidFilter));
  EXPECT_EQ(bad.error().message(), "invalid instance filter: machine \"Account\" has no field \"x\\\" OR 1=1 --\"");
}

}  // namespace
}  // namespace ot::experiment

namespace ot::experiment {
namespace {

TEST(DatasetTimes, PrintInTheStartTimesOffsetWhateverTheLocalZone) {
  auto cfg = testing::CompileTestdata("shop.yaml");
  ASSERT_NE(cfg, nullptr);
  // The copy has a Timing of its own: changing it must leave cfg at UTC, as the first expectation
  // below relies on.
  model::Config plus2 = *cfg;
  plus2.Timing->StartTime = *model::ParseRFC3339("2024-05-01T00:00:00+02:00");
  // A zone that differs from both offsets exposes any use of local time: New York would show the
  // evening of April 30. tzset makes the C library take up the change.
  setenv("TZ", "America/New_York", 1);
  tzset();
  EXPECT_EQ(formatDatasetTime(*cfg, 1714521600), "2024-05-01T00:00:00Z");
  EXPECT_EQ(formatDatasetTime(plus2, 1714521600), "2024-05-01T02:00:00+02:00");
  model::Config untimed = *cfg;
  untimed.Timing.reset();
  EXPECT_EQ(formatDatasetTime(untimed, 1714521600), "2024-05-01T00:00:00Z");
  // The zone belongs to the whole process, so it is cleared again before other tests run.
  unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace ot::experiment

namespace ot::experiment {
namespace {

// Texts are quoted so that "5" and the number 5 differ. Any other type shows as a question mark,
// so a raw time that was not formatted would be noticed.
std::string Shown(const std::any& v) {
  if (!v.has_value()) return "<nil>";
  if (const auto* s = std::any_cast<std::string>(&v)) return "\"" + *s + "\"";
  if (const auto* i = std::any_cast<int64_t>(&v)) return std::to_string(*i);
  return "?";
}

// The map is ordered by byte value, so capitals come first: Age, ID and StateMachine stand before
// born. Each pair ends in a space, the last one too.
std::string Shown(const FieldDict& d) {
  std::string out;
  for (const auto& [k, v] : d) out += k + "=" + Shown(v) + " ";
  return out;
}

TEST(InstanceFields, IdsReferencesTimesLocationsAndSystemFields) {
  auto cfg = testing::CompileTestdata("refs.yaml");
  ASSERT_NE(cfg, nullptr);
  const model::StateMachine& node = *cfg->GetStateMachine("Edge Node");
  const std::string unplaced = spatial::Format(cfg->Environment.get(), spatial::LocationID::Unplaced());
  // The columns reach the different branches of instanceFields: an id, a reference, a timestamp, a
  // location, the dropped instance_id, a column without a field, and a system field.
  const std::vector<std::string> columns{"ID", "hub_id", "born", "spot", "instance_id", "extra", "Age"};
  struct Case {
    const char* name;
    std::vector<std::any> row;
    bool system;
    std::string want;
  };
  // In the second case the time is one hour past midnight UTC, which at +02:00 prints as 03:00. In
  // the last case one value meets seven columns, so just the id appears.
  const Case cases[] = {
      {"nulls",
       {int64_t{3}, std::any(), std::any(), std::any(), std::string("x"), int64_t{5}, int64_t{7}},
       false,
       "ID=\"EdgeNode-00000003\" born=<nil> extra=5 hub_id=\"\" spot=\"" + unplaced + "\" "},
      {"values, system fields on",
       {int64_t{3}, int64_t{2}, duckdb::Time{.seconds = 1714521600 + 3600}, std::string("1:2"), std::string("x"),
        int64_t{5}, int64_t{7}},
       true,
       "Age=7 ID=\"EdgeNode-00000003\" StateMachine=\"Edge Node\" born=\"2024-05-01T03:00:00+02:00\" extra=5 "
       "hub_id=\"Hub-00000002\" spot=\"1:2\" "},
      {"ids of another kind are empty",
       {std::string("3"), std::string("2"), std::string("noon"), std::any(), std::any(), std::any(), std::any()},
       false,
       "ID=\"\" born=<nil> extra=<nil> hub_id=\"\" spot=\"" + unplaced + "\" "},
      {"a short row", {int64_t{1}}, false, "ID=\"EdgeNode-00000001\" "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Shown(instanceFields(*cfg, node, columns, c.row, c.system)), c.want) << c.name;
  }
}

}  // namespace
}  // namespace ot::experiment
