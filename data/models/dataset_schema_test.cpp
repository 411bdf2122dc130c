#include "data/models/dataset_schema.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/status_matchers.h"

namespace ot::models {
namespace {

using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;
using V = canonjson::Value;

TEST(DatasetSchema, TablesInFirstRowOrderColumnsInRowOrder) {
  DatasetRows rows;
  rows.Rows = {{V("t1"), V("a"), V("INTEGER")},
               {V("t2"), V("b"), V("VARCHAR")},
               {V("t1"), V("c"), V("DOUBLE")},
               {V("t2"), V("d"), V("")}};
  Result<DatasetSchema> schema = rows.Schema();
  ASSERT_THAT(schema, IsOk());
  EXPECT_EQ(*schema, (DatasetSchema{{TableSchema{"t1", {{"a", "INTEGER"}, {"c", "DOUBLE"}}},
                                     TableSchema{"t2", {{"b", "VARCHAR"}, {"d", ""}}}}}));
  EXPECT_EQ(*jsonrecord::Marshal(*schema),
            R"({"tables":[{"name":"t1","columns":[{"name":"a","type":"INTEGER"},{"name":"c","type":"DOUBLE"}]},)"
            R"({"name":"t2","columns":[{"name":"b","type":"VARCHAR"},{"name":"d","type":""}]}]})");

  Result<DatasetSchema> none = DatasetRows{}.Schema();
  ASSERT_THAT(none, IsOk());
  EXPECT_TRUE(none->Tables.empty());
}

TEST(DatasetSchema, RefusesWhatIsNoSchemaRow) {
  struct Case {
    std::vector<std::vector<V>> rows;
    bool truncated;
    std::string want;
  };
  const std::vector<V> good = {V("t"), V("a"), V("INTEGER")};
  const Case cases[] = {
      {{good}, true, "dataset schema exceeds workflow result bound"},
      {{good, {V("t"), V("a")}}, false, "invalid dataset schema row"},
      {{{V("t"), V("a"), V("x"), V("y")}}, false, "invalid dataset schema row"},
      {{{V(""), V("a"), V("x")}}, false, "invalid dataset table name"},
      {{{V(3), V("a"), V("x")}}, false, "invalid dataset table name"},
      {{{V(), V("a"), V("x")}}, false, "invalid dataset table name"},
      {{{V("t"), V(""), V("x")}}, false, "invalid dataset column name"},
      {{{V("t"), V(true), V("x")}}, false, "invalid dataset column name"},
      {{{V("t"), V("a"), V(4.0)}}, false, "invalid dataset column type"},
      {{{V("t"), V("a"), V()}}, false, "invalid dataset column type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    DatasetRows rows;
    rows.Rows = c.rows;
    rows.Truncated = c.truncated;
    EXPECT_THAT(rows.Schema(), StatusIs(c.want));
  }
}

TEST(DatasetRows, JSONForm) {
  DatasetRows rows;
  ASSERT_THAT(
      jsonrecord::Unmarshal(R"({"columns":["table","column","type"],"rows":[["t","a",3]],"truncated":true})", rows),
      IsOk());
  EXPECT_TRUE(rows.Truncated);
  EXPECT_THAT(rows.Schema(), StatusIs("dataset schema exceeds workflow result bound"));
  rows.Truncated = false;
  EXPECT_THAT(rows.Schema(), StatusIs("invalid dataset column type"));
  EXPECT_EQ(*jsonrecord::Marshal(rows), R"({"columns":["table","column","type"],"rows":[["t","a",3]]})");
}

}  // namespace
}  // namespace ot::models
