/*
 * Drives sessions against a real engine and checks what a caller sees: row limits, value
 * normalisation, the VARIANT rewrite, the sorting of failures, and who closes which connection.
 * Many tests take a fresh in-memory session from one helper, so a table made in one of them is not
 * seen by the next. The later session tests go down to the pool and its connections, and also use
 * a scratch folder and the process environment. Error texts are compared literally or by prefix,
 * so rewording a message in the code under test has to be matched here.
 */
#include "core/duckdb/db.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/testing/scratch_dir.h"
#include "base/testing/status_matchers.h"
#include "core/duckdb/engine_error.h"
#include "core/engine/model/outcome.h"

namespace ot::duckdb {
namespace {

using ::ot::testing::IsOk;

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// The static keeps the returned reference valid for the whole run, so callers may pass it on
// freely.
const Context& Bg() {
  static const Context ctx = Context::Background();
  return ctx;
}

// An empty path that is not read-only gives a database of its own on each call. EXPECT is used
// because the ASSERT macros return void and do not compile in a function that returns a value.
DB Memory() {
  auto db = Open(Bg(), "", false);
  EXPECT_TRUE(db.has_value()) << db.error().message();
  return std::move(*db);
}

TEST(Query, RowLimitKeepsThatManyRowsAndFlagsOnlyARealExtraRow) {
  DB db = Memory();
  struct Case {
    int64_t limit;
    int available;
    size_t want_rows;
    bool want_truncated;
  };
  // The pair 2 of 2 against 2 of 3 is the point: a result that fits exactly must not be flagged,
  // and only a third row sets the flag. Limits 0 and -1 both mean all rows, and 1 of 0 covers an
  // empty result.
  const Case cases[] = {{2, 2, 2, false}, {2, 3, 2, true}, {0, 3, 3, false}, {-1, 3, 3, false}, {1, 0, 0, false}};
  for (const Case& c : cases) {
    std::string sql = "SELECT i FROM range(" + std::to_string(c.available) + ") t(i)";
    auto rows = db.query(Bg(), QueryMode::kAsWritten, sql, c.limit);
    ASSERT_TRUE(rows) << rows.error().message();
    EXPECT_EQ(rows->rows.size(), c.want_rows) << c.limit << " of " << c.available;
    EXPECT_EQ(rows->truncated, c.want_truncated) << c.limit << " of " << c.available;
    // Holds for the empty case too: column names come from the result, not from its first row.
    EXPECT_EQ(rows->columns, std::vector<std::string>{"i"});
  }
}

TEST(Query, NormalisesIntegersFloatsAndBlobs) {
  DB db = Memory();
  // The doubled backslashes reach the engine as single ones, so the BLOB is three bytes: a, NUL,
  // b.
  auto rows = db.Query(Bg(), QueryMode::kAsWritten,
                       "SELECT -3::TINYINT AS a, 70000::INTEGER AS b, 18446744073709551615::UBIGINT AS c, "
                       "250::UTINYINT AS d, 1.5::FLOAT AS e, 0.1::DOUBLE AS f, '\\x61\\x00b'::BLOB AS g, "
                       "'x' AS h, true AS i, NULL AS j");
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->rows.size(), 1u);
  const auto& row = rows->rows[0];
  EXPECT_EQ(row[0], Value(int64_t{-3}));
  EXPECT_EQ(row[1], Value(int64_t{70000}));
  // 18446744073709551615 is 2^64 - 1, all bits set, which reads as -1 when signed.
  EXPECT_EQ(row[2], Value(int64_t{-1}));  // the same 64 bits
  EXPECT_EQ(row[3], Value(int64_t{250}));
  // 1.5 has an exact binary form, so widening the FLOAT to double changes nothing; a FLOAT 0.1
  // would not equal the double 0.1.
  EXPECT_EQ(row[4], Value(1.5));
  EXPECT_EQ(row[5], Value(0.1));
  // The length 3 is needed: without it the string would end at the NUL and hold only "a".
  EXPECT_EQ(row[6], Value(std::string("a\0b", 3)));
  EXPECT_EQ(row[7], Value("x"));
  EXPECT_EQ(row[8], Value(true));
  EXPECT_TRUE(row[9].is_null());
}

TEST(Query, ReadsNestedAndTemporalValues) {
  DB db = Memory();
  auto rows = db.Query(Bg(), QueryMode::kAsWritten,
                       "SELECT [1, NULL, 3] AS l, {'x': 1, 'y': 'b'} AS s, MAP {'k': 2} AS m, [1, 2]::INTEGER[2] AS a, "
                       "123.45::DECIMAL(10,2) AS d, (2::HUGEINT ** 100)::HUGEINT AS h, "
                       "'00000000-0000-0000-0000-0000000000ff'::UUID AS u, 'b'::ENUM('a', 'b') AS e, "
                       "DATE '2024-02-29' AS dt, TIMESTAMP '2024-02-29 12:34:56.5' AS ts, TIME '03:04:05' AS tm, "
                       "INTERVAL 1 MONTH + INTERVAL 2 DAY AS iv, union_value(n := 5) AS un, "
                       "[18446744073709551615::UBIGINT] AS ul");
  ASSERT_TRUE(rows) << rows.error().message();
  const auto& row = rows->rows[0];
  EXPECT_EQ(row[0], Value(List{Value(int64_t{1}), Value(), Value(int64_t{3})}));
  EXPECT_EQ(row[1], Value(StructValue{{"x", "y"}, {Value(int64_t{1}), Value("b")}}));
  EXPECT_EQ(row[2], Value(MapValue{{Value("k")}, {Value(int64_t{2})}}));
  // A fixed-size array arrives as the same List type as a variable-length one.
  EXPECT_EQ(row[3], Value(List{Value(int64_t{1}), Value(int64_t{2})}));
  EXPECT_EQ(row[4], Value(Number{"123.45"}));
  // This is 2^100, too wide for any 64-bit integer, so it is carried as decimal text in a Number.
  EXPECT_EQ(row[5], Value(Number{"1267650600228229401496703205376"}));
  EXPECT_EQ(row[6], Value("00000000-0000-0000-0000-0000000000ff"));
  EXPECT_EQ(row[7], Value("b"));
  // Temporal values share one Time type: a DATE becomes midnight UTC, and a bare TIME further down
  // lands on 1970-01-01.
  EXPECT_EQ(FormatTime(std::get<Time>(row[8].data)), "2024-02-29T00:00:00Z");
  EXPECT_EQ(FormatTime(std::get<Time>(row[9].data)), "2024-02-29T12:34:56.5Z");
  EXPECT_EQ(FormatTime(std::get<Time>(row[10].data)), "1970-01-01T03:04:05Z");
  // Months, days and microseconds stay apart, since a month has no fixed number of days.
  EXPECT_EQ(row[11], Value(Interval{1, 2, 0}));
  // A union gives the value of the member that is set; the tag "n" does not come through.
  EXPECT_EQ(row[12], Value(int64_t{5}));
  // Only the top level is normalised: inside a list the unsigned value stays unsigned.
  EXPECT_EQ(row[13], Value(List{Value(uint64_t{18446744073709551615u})}));
  // A hand-picked subset of the row goes through the JSON writer. The expected text shows that a
  // map becomes a list of key and value objects, so keys need not be text, and that a decimal is
  // written as a bare number.
  Rows first{.columns = {"l", "s", "m", "d", "ts", "iv"}, .rows = {{row[0], row[1], row[2], row[4], row[9], row[11]}}};
  EXPECT_EQ(RowsJSON(first),
            R"({"columns":["l","s","m","d","ts","iv"],"rows":[[[1,null,3],{"x":1,"y":"b"},[{"key":"k","value":2}],)"
            R"(123.45,"2024-02-29T12:34:56.5Z",{"days":2,"micros":0,"months":1}]]})");
}

TEST(Query, BindsPositionalArguments) {
  DB db = Memory();
  // Number, text and null each take another binding call. The null is passed like any other
  // argument, so "? IS NULL" comes back true.
  const Value args[] = {Value(41), Value("a"), Value()};
  auto rows = db.Query(Bg(), QueryMode::kAsWritten, "SELECT ?::INTEGER + 1 AS n, ? || 'b' AS s, ? IS NULL AS z", args);
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(rows->rows[0], (std::vector<Value>{Value(int64_t{42}), Value("ab"), Value(true)}));
  EXPECT_EQ(RowsJSON(*rows), R"({"columns":["n","s","z"],"rows":[[42,"ab",true]]})");
}

TEST(VariantsToJSON, VariantColumnsComeBackAsJSONTextUnderTheirNames) {
  DB db = Memory();
  // The VARIANT sits at the top level and inside a struct, a list and a map. A column holding one
  // anywhere turns into JSON text as a whole, so the plain field n of "s" ends up inside the text
  // as well.
  const std::string sql =
      "SELECT 7 AS id, {'a': 1, 'b': 'x'}::VARIANT AS v, {'k': [1, 2]::VARIANT, 'n': 3} AS s, "
      "[1::VARIANT] AS l, MAP {'m': 'z'::VARIANT} AS mp";
  auto rows = db.Query(Bg(), QueryMode::kVariantsToJSON, sql);
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(rows->columns, (std::vector<std::string>{"id", "v", "s", "l", "mp"}));
  EXPECT_EQ(rows->rows[0], (std::vector<Value>{Value(int64_t{7}), Value(R"({"a":1,"b":"x"})"),
                                               Value(R"({"k":[1,2],"n":3})"), Value("[1]"), Value(R"({"m":"z"})")}));

  // As written, the driver cannot read a VARIANT.
  auto raw = db.Query(Bg(), QueryMode::kAsWritten, sql);
  // The failure arises while a row is being read, not while the statement runs, which is why it
  // carries the scanning prefix and not "duckdb: ".
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error().message(), "scanning result row: reading a VARIANT value is not supported");
}

TEST(VariantsToJSON, RewriteDropsATrailingCommentAndLeavesOtherStatementsAlone) {
  DB db = Memory();
  // The query becomes a subquery whose columns are renamed by position, so the outer SELECT can
  // refer to ot_c0 whatever the original name was; "order" is a reserved word and has to stay
  // quoted. The semicolon must go because it cannot stand inside a subquery.
  EXPECT_EQ(db.VariantsAsJSON("  SELECT 1::VARIANT AS \"order\";  -- pick one\n"),
            "SELECT CASE WHEN ot_c0 IS NULL THEN NULL ELSE CAST(ot_c0 AS JSON) END AS \"order\" FROM (\nSELECT "
            "1::VARIANT AS \"order\"\n) AS ot_q(ot_c0)");
  auto rows = db.Query(Bg(), QueryMode::kVariantsToJSON, "SELECT 'a'::VARIANT AS v; -- note");
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(rows->rows[0][0], Value("\"a\""));
  // A missing VARIANT is SQL NULL, not the JSON text "null".
  rows = db.Query(Bg(), QueryMode::kVariantsToJSON, "SELECT NULL::VARIANT AS v, 'null'::JSON::VARIANT AS w");
  ASSERT_TRUE(rows) << rows.error().message();
  // Both columns give SQL NULL: the VARIANT that was missing from the start and the one made from
  // a JSON null.
  EXPECT_EQ(rows->rows[0], (std::vector<Value>{Value(), Value()}));

  // Four reasons to leave the text alone: no VARIANT in the result, not a query, does not parse,
  // and empty.
  for (std::string_view unchanged : {"SELECT 1 AS plain", "CREATE TABLE t (v VARIANT)", "SELEC 1", ""}) {
    EXPECT_EQ(db.VariantsAsJSON(unchanged), unchanged);
  }
  // The table has to exist, or the INSERT would come back unchanged merely because it cannot be
  // described.
  ASSERT_THAT(db.Exec(Bg(), "CREATE TABLE t (v VARIANT)"), IsOk());
  EXPECT_EQ(db.VariantsAsJSON("INSERT INTO t VALUES (1::VARIANT)"), "INSERT INTO t VALUES (1::VARIANT)");
  // The cast makes a mode outside the enum, which must be refused by number instead of being run
  // as one of the known modes.
  auto mode = db.Query(Bg(), static_cast<QueryMode>(5), "SELECT 1");
  ASSERT_FALSE(mode);
  EXPECT_EQ(mode.error().message(), "unknown query mode 5");
}

TEST(Classify, StatementFaultsAndDriverRefusalsBecomeStatementErrors) {
  DB db = Memory();
  struct Case {
    std::string sql;
    std::vector<Value> args;
    bool statement_error;
    std::string prefix;
  };
  // The flag separates faults in the text or its arguments from faults of the surroundings: the
  // read_csv statement is well formed and fails only because the file is not there, so it is no
  // statement error.
  const Case cases[] = {
      {"SELEC 1", {}, true, "duckdb: Parser Error: syntax error"},
      {"SELECT * FROM missing_table", {}, true, "duckdb: Catalog Error: Table with name missing_table"},
      {"SELECT 'x'::INTEGER", {}, true, "duckdb: Conversion Error:"},
      {"SELECT 2147483647::INTEGER + 1", {}, true, "duckdb: Out of Range Error:"},
      {"", {}, true, "duckdb: empty query"},
      {"  -- nothing but a comment\n", {}, true, "duckdb: empty query"},
      {"SELECT ?::INTEGER", {}, true, "duckdb: incorrect argument count for command: have 0 want 1"},
      {"SELECT ?; SELECT ?", {Value(1)}, true, "duckdb: parameters are only supported in the last statement"},
      {"SELECT * FROM read_csv('/nonexistent/ot/x.csv')", {}, false, "duckdb: IO Error:"},
  };
  for (const Case& c : cases) {
    auto rows = db.Query(Bg(), QueryMode::kAsWritten, c.sql, c.args);
    if (c.prefix.empty()) {
      EXPECT_TRUE(rows) << c.sql;
      continue;
    }
    ASSERT_FALSE(rows) << c.sql;
    EXPECT_THAT(rows.error().message(), StartsWith(c.prefix)) << c.sql;
    const auto* statement = As<model::StatementError>(rows.error());
    EXPECT_EQ(statement != nullptr, c.statement_error) << c.sql << ": " << rows.error().message();
    if (statement != nullptr) {
      // The typed error keeps the failure it was made from as its cause, and its own message lacks
      // the "duckdb: " that the full text has.
      ASSERT_TRUE(statement->Cause.has_value());
      EXPECT_EQ("duckdb: " + statement->Msg, rows.error().message());
    }
  }
  EXPECT_THAT(db.Exec(Bg(), "CREATE TABLE k (a INTEGER PRIMARY KEY); INSERT INTO k VALUES (1)"), IsOk());
  // Key 1 is already taken. A broken constraint counts as a fault of the statement, although the
  // text parses and binds.
  auto dup = db.Exec(Bg(), "INSERT INTO k VALUES (1)");
  ASSERT_FALSE(dup.ok());
  EXPECT_NE(As<model::StatementError>(dup.error()), nullptr) << dup.error().message();
}

TEST(Classify, ContextEndsAndWrappedRefusals) {
  // The driver's own refusals are plain errors without an engine error type, so they have to be
  // recognised by their text, also below a wrapper or inside a join.
  Error refusal = Error::New("incorrect argument count for command: have 2 want 1");
  Error wrapped = Error::Wrap(refusal, "driver");
  Error classified = Classify(Bg(), wrapped);
  const auto* found = As<model::StatementError>(classified);
  ASSERT_NE(found, nullptr);
  // The message is the refusal's own text, without the "driver" wrapper around it.
  EXPECT_EQ(found->Msg, "incorrect argument count for command: have 2 want 1");
  Error joined = Classify(Bg(), Error::Join({Error::New("other"), refusal}));
  EXPECT_NE(As<model::StatementError>(joined), nullptr);
  EXPECT_EQ(Classify(Bg(), Error::New("empty query, almost")).message(), "duckdb: empty query, almost");
  EXPECT_EQ(Classify(Bg(), EngineFailure("IO Error: disk full")).message(), "duckdb: IO Error: disk full");

  // A cancellation error counts as an interruption even though the context passed along has not
  // ended.
  EXPECT_EQ(Classify(Bg(), Error::From(ErrCanceled)).message(), "duckdb execution interrupted: context canceled");
  auto [ctx, cancel] = Context::WithCancel(Bg());
  cancel(std::nullopt);
  // The engine reports only that it was interrupted; the ended context supplies the reason. Both
  // stay reachable in the error chain, so a caller may test for either one.
  Error ended = Classify(ctx, EngineFailure("INTERRUPT Error: Interrupted!"));
  EXPECT_EQ(ended.message(), "duckdb execution interrupted (INTERRUPT Error: Interrupted!): context canceled");
  EXPECT_TRUE(Is(ended, ErrCanceled));
  ASSERT_NE(As<EngineError>(ended), nullptr);
  // Only text was passed in, so the type has been read from the "INTERRUPT Error:" prefix.
  EXPECT_EQ(As<EngineError>(ended)->type, ErrorType::kInterrupt);
}

TEST(Session, ReadOnlyOpenAttachesTheFileAndRefusesWrites) {
  const ot::testing::ScratchDir scratch("ot-duckdb-test-ro");
  const std::filesystem::path& dir = scratch.path();
  // The quote in the file name would end an SQL string literal early if the path went into the
  // ATTACH unescaped.
  std::string path = (dir / "it's.duckdb").string();
  {
    auto db = Open(Bg(), path, false);
    ASSERT_TRUE(db) << db.error().message();
    ASSERT_THAT(db->Exec(Bg(), "CREATE TABLE t AS SELECT range AS i FROM range(5)"), IsOk());
    ASSERT_THAT(db->Close(), IsOk());
    EXPECT_THAT(db->Close(), IsOk());  // a second close succeeds
    // A closed session refuses work instead of touching the connection it gave back.
    EXPECT_FALSE(db->Exec(Bg(), "SELECT 1").ok());
  }
  auto db = Open(Bg(), path, true);
  ASSERT_TRUE(db) << db.error().message();
  // The bare name "t" resolves only because the attached catalog was made the default.
  auto rows = db->Query(Bg(), QueryMode::kAsWritten, "SELECT count(*) AS n, current_database() AS c FROM t");
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(rows->rows[0], (std::vector<Value>{Value(int64_t{5}), Value("dataset")}));
  EXPECT_FALSE(db->Exec(Bg(), "INSERT INTO t VALUES (9)").ok());

  // A read-only open must not create a file that is missing; it fails and names the path.
  auto missing = Open(Bg(), (dir / "missing.duckdb").string(), true);
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(),
              StartsWith("opening duckdb database " + (dir / "missing.duckdb").string() + " read-only: IO Error"));
}

TEST(Session, OnConnBorrowsAConnectionAndLeavesThePoolOpen) {
  auto pool = Database::Open("");
  ASSERT_TRUE(pool) << pool.error().message();
  auto conn = (*pool)->Connect(Bg());
  ASSERT_TRUE(conn);
  {
    // The block ends the first session completely before the pool is asked for another connection.
    DB session = OnConn(std::move(*conn));
    ASSERT_THAT(session.Exec(Bg(), "CREATE TABLE shared AS SELECT 1 AS a"), IsOk());
    ASSERT_THAT(session.Close(), IsOk());
  }
  auto again = (*pool)->Connect(Bg());
  ASSERT_TRUE(again);
  DB other = OnConn(std::move(*again));
  // The table lives in memory, so finding it shows that closing the borrowed session dropped the
  // connection and not the database.
  auto rows = other.Query(Bg(), QueryMode::kAsWritten, "SELECT a FROM shared");
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(rows->rows.size(), 1u);
}

TEST(Session, EveryNewConnectionRunsTheStartUpStep) {
  int runs = 0;
  auto pool = Database::Open("?threads=2", [&](Conn& conn) -> Status {
    ++runs;
    // A temporary table is visible only on the connection that made it, so reading it below proves
    // that the step ran on that very connection.
    return conn.Exec(Bg(), "CREATE TEMP TABLE marker AS SELECT 1 AS a", {});
  });
  ASSERT_TRUE(pool) << pool.error().message();
  for (int i = 0; i < 2; ++i) {
    auto conn = (*pool)->Connect(Bg());
    ASSERT_TRUE(conn) << conn.error().message();
    DB session = OnConn(std::move(*conn));
    auto rows = session.Query(Bg(), QueryMode::kAsWritten, "SELECT a, current_setting('threads') AS t FROM marker");
    ASSERT_TRUE(rows) << rows.error().message();
    EXPECT_EQ(rows->rows[0], (std::vector<Value>{Value(int64_t{1}), Value(int64_t{2})}));
  }
  EXPECT_EQ(runs, 2);

  auto failing = Database::Open("", [](Conn&) -> Status { return Fail("start-up refused"); });
  // Opening succeeds because the step runs per connection; its refusal first shows when one is
  // requested.
  ASSERT_TRUE(failing);
  auto refused = (*failing)->Connect(Bg());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "start-up refused");
  auto unknown = Database::Open("?no_such_setting=1");
  ASSERT_FALSE(unknown);
  EXPECT_THAT(unknown.error().message(), HasSubstr("no_such_setting"));
}

TEST(Session, InMemoryDSNNamesAPrivateSpillFolder) {
  const char* saved = std::getenv("TMPDIR");
  // Copied because setenv and unsetenv may invalidate the pointer that getenv returned.
  std::string keep = saved != nullptr ? saved : "";
  ::unsetenv("TMPDIR");
  EXPECT_THAT(InMemoryDSN(), MatchesRegex(R"(\?temp_directory=%2Ftmp%2Fot-duckdb-[A-Z2-7]{26})"));
  ::setenv("TMPDIR", "/var/my tmp", 1);
  EXPECT_THAT(InMemoryDSN(), MatchesRegex(R"(\?temp_directory=%2Fvar%2Fmy\+tmp%2Fot-duckdb-[A-Z2-7]{26})"));
  EXPECT_NE(InMemoryDSN(), InMemoryDSN());
  // An unset variable is removed again, not set to an empty string, so later tests find the
  // environment as it was.
  if (saved != nullptr) {
    ::setenv("TMPDIR", keep.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  auto db = Open(Bg(), "", false);
  ASSERT_TRUE(db);
  auto rows = db->Query(Bg(), QueryMode::kAsWritten, "SELECT current_setting('temp_directory') AS d");
  ASSERT_TRUE(rows);
  // The slashes are plain here: the escaping done when the connection text was built has been
  // undone on opening.
  EXPECT_THAT(std::get<std::string>(rows->rows[0][0].data), HasSubstr("/ot-duckdb-"));
}

}  // namespace
}  // namespace ot::duckdb
