/*
 * Checks the compiled filters as text: Show flattens a condition and its arguments into one line,
 * which table cases compare with the expected SQL or error message. The scenarios come from test
 * data files, and no database is opened, so the cases pin the generated condition and argument
 * order, not query results. Where a different field type or start offset is needed, a copied
 * config is altered before the call. Timestamp expectations rest on the shop scenario having daily
 * turns that start at 2024-05-01T00:00:00Z.
 */
#include "core/experiment/filter_resolve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/printfmt/printfmt.h"
#include "core/duckdb/value.h"
#include "core/experiment/errors.h"
#include "core/experiment/experiment_testing.h"

namespace ot::experiment {
namespace {

// The condition and its arguments in one line: cond | arg | arg ...
std::string Show(const sqlWhere& w) {
  std::string out = w.cond;
  for (const std::any& a : w.args) {
    out += " | ";
    // std::any_cast on a pointer gives null unless the stored type matches exactly. An argument
    // bound with an unexpected type, such as int instead of int64_t, therefore prints as "?" and
    // fails the comparison.
    if (const auto* s = std::any_cast<std::string>(&a)) {
      out += *s;
    } else if (const auto* i = std::any_cast<int64_t>(&a)) {
      out += std::to_string(*i);
    } else if (const auto* d = std::any_cast<double>(&a)) {
      out += printfmt::Sprintf("%v", *d);
    } else if (const auto* t = std::any_cast<duckdb::Time>(&a)) {
      // Only the seconds are printed, with a "t" in front so that a time cannot pass for a plain
      // integer.
      out += "t" + std::to_string(t->seconds);
    } else {
      out += "?";
    }
  }
  return out;
}

TEST(Filters, InstanceFiltersCompileToBoundSQLOrAreRefusedBeforeAnyRead) {
  auto cfg = testing::CompileTestdata("shop.yaml");
  ASSERT_NE(cfg, nullptr);
  // Start of turn 0. One turn later is this plus 86400, which is what the "noon at least" case
  // expects, while "noon at most" and "noon equal" stay at this value.
  const int64_t may1 = 1714521600;  // 2024-05-01T00:00:00Z
  struct Case {
    const char* name;
    std::vector<std::string> states;
    std::vector<FieldPredicate> predicates;
    std::string want;  // Show of the condition, or the error text
  };
  // Covers the field kinds with accepted and refused values. The case with a NUL passes explicit
  // lengths, since a string built from a bare literal would end at the NUL: 4 counts a, quote, NUL
  // and b, and 31 is the 24 characters of the condition, 3 for the separator and those 4. The
  // hostile field name must fail the field lookup, while odd characters in a value must appear
  // only among the arguments.
  const Case cases[] = {
      {"no filters", {}, {}, "TRUE"},
      {"states and a float lower bound",
       {"idle", "busy"},
       {{"balance", FilterGte, "100"}},
       "current_state IN (?, ?) AND (balance >= ? AND NOT isnan(balance)) | idle | busy | 100"},
      {"float at most", {}, {{"balance", FilterLte, "+1.5e2"}}, "balance <= ? | 150"},
      {"a NaN bound matches nothing", {}, {{"balance", FilterEq, "NaN"}}, "FALSE"},
      {"out of range is no number",
       {},
       {{"balance", FilterEq, "1e400"}},
       "invalid instance filter: field \"balance\" value \"1e400\" is not a number"},
      {"blanks are no number",
       {},
       {{"balance", FilterEq, " 1"}},
       "invalid instance filter: field \"balance\" value \" 1\" is not a number"},
      {"integer", {}, {{"visits", FilterGte, "-3"}}, "visits >= ? | -3"},
      {"catalog attribute reads as an integer", {}, {{"unit_price", FilterEq, "3"}}, "unit_price = ? | 3"},
      {"not an integer",
       {},
       {{"visits", FilterEq, "2.5"}},
       "invalid instance filter: field \"visits\" value \"2.5\" is not an integer"},
      {"taxonomy value as written", {}, {{"tier", FilterEq, "gold"}}, "tier = ? | gold"},
      {"taxonomy values match exactly",
       {},
       {{"tier", FilterEq, "Gold"}},
       "invalid instance filter: field \"tier\" has no taxonomy value \"Gold\""},
      {"taxonomy is equality only",
       {},
       {{"tier", FilterGte, "gold"}},
       "invalid instance filter: field \"tier\" is a taxonomy, which supports equality only (drop the .gte suffix)"},
      {"catalog label lower-cased", {}, {{"item", FilterEq, "GOLD"}}, "contains(lower(item), ?) | gold"},
      {"catalog label is equality only",
       {},
       {{"item", FilterLte, "x"}},
       "invalid instance filter: field \"item\" is a catalog label, which supports equality only (drop the .lte "
       "suffix)"},
      {"dimension lower-cased", {}, {{"mood", FilterEq, "GOLD"}}, "contains(lower(mood), ?) | gold"},
      {"dimension is equality only",
       {},
       {{"mood", FilterGte, "x"}},
       "invalid instance filter: field \"mood\" is a dimension, which supports equality only (drop the .gte suffix)"},
      {"unplaced location", {}, {{"stall", FilterEq, ""}}, "stall IS NULL"},
      {"placed location by its text", {}, {{"stall", FilterEq, "1:2"}}, "stall = ? | 1:2"},
      {"location is equality only",
       {},
       {{"stall", FilterGte, "1:2"}},
       "invalid instance filter: field \"stall\" is a location, which supports equality only (drop the .gte suffix)"},
      {"date alone at least: the boundary turn 0",
       {},
       {{"opened", FilterGte, "2024-05-01"}},
       "opened >= ? | t" + std::to_string(may1)},
      {"noon at least: turn 1",
       {},
       {{"opened", FilterGte, "2024-05-01 12:00:00"}},
       "opened >= ? | t" + std::to_string(may1 + 86400)},
      {"noon at most: turn 0",
       {},
       {{"opened", FilterLte, "2024-05-01T12:00:00Z"}},
       "opened <= ? | t" + std::to_string(may1)},
      {"noon equal: turn 0",
       {},
       {{"opened", FilterEq, "2024-05-01T12:00:00Z"}},
       "opened = ? | t" + std::to_string(may1)},
      {"not a timestamp",
       {},
       {{"opened", FilterEq, "May 1"}},
       "invalid instance filter: field \"opened\" value \"May 1\" is not a timestamp (want RFC3339, \"YYYY-MM-DD "
       "hh:mm:ss\", or \"YYYY-MM-DD\")"},
      {"predicates in order",
       {},
       {{"visits", FilterLte, "9"}, {"tier", FilterEq, "silver"}},
       "visits <= ? AND tier = ? | 9 | silver"},
      {"unknown state", {"idle", "asleep"}, {}, "invalid instance filter: machine \"Account\" has no state \"asleep\""},
      {"a field name that is SQL is unknown",
       {},
       {{"x\" OR 1=1 --", FilterEq, "1"}},
       "invalid instance filter: machine \"Account\" has no field \"x\\\" OR 1=1 --\""},
      {"a quote and NUL in a value stay bound",
       {},
       {{"mood", FilterEq, std::string("a'\0b", 4)}},
       std::string("contains(lower(mood), ?) | a'\0b", 31)},
      {"invalid UTF-8",
       {},
       {{"mood", FilterEq, "\xff"}},
       "invalid instance filter: field \"mood\" value \"\xef\xbf\xbd\" is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    auto w = compileInstanceWhere(*cfg, "Account", InstanceFilters{.States = c.states, .Predicates = c.predicates});
    // Success and failure share one expected string, so a case that unexpectedly fails or succeeds
    // shows up as a text mismatch. The error must also wrap ErrInvalidFilter, not merely read like
    // it.
    if (!w) {
      EXPECT_EQ(w.error().message(), c.want) << c.name;
      EXPECT_TRUE(ot::Is(w.error(), ErrInvalidFilter)) << c.name;
      continue;
    }
    EXPECT_EQ(Show(*w), c.want) << c.name;
  }
  // On an integer field the condition is the plain comparison.
  model::Config counted = *cfg;
  model::StateMachine& account = counted.StateMachines[static_cast<size_t>(counted.StateMachineIndex.at("Account"))];
  // Retyping the field makes its filter kind an integer, so the same "100" goes through parseInt
  // and the NaN guard seen in the float case disappears.
  account.Fields[static_cast<size_t>(account.FieldIndex.at("balance"))].ValueType = model::ValueTypeEnum::kInt;
  auto example = compileInstanceWhere(
      counted, "Account", InstanceFilters{.States = {"idle", "busy"}, .Predicates = {{"balance", FilterGte, "100"}}});
  ASSERT_TRUE(example.ok()) << example.error().message();
  EXPECT_EQ(Show(*example), "current_state IN (?, ?) AND balance >= ? | idle | busy | 100");
  ASSERT_EQ(example->args.size(), 3u);
  // Show prints 100 for a double as well as for an int64_t, so the type is checked here:
  // std::any_cast throws if the argument holds anything else. Index 2 follows the two states, and
  // the size assertion before it keeps the access in range.
  EXPECT_EQ(std::any_cast<int64_t>(example->args[2]), 100);

  // The machine name is checked even when there are no filters to compile.
  auto unknown = compileInstanceWhere(*cfg, "Nobody", {});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(), "invalid instance filter: unknown machine type \"Nobody\"");
}

TEST(Filters, EventFiltersCompileToTheEventLogCondition) {
  auto shop = testing::CompileTestdata("shop.yaml");
  auto ledger = testing::CompileTestdata("ledger.yaml");  // no timing block
  ASSERT_NE(shop, nullptr);
  ASSERT_NE(ledger, nullptr);
  struct Case {
    const char* name;
    // Borrowed from shop or ledger, which must outlive the table.
    const model::Config* cfg;
    EventFilters filters;
    std::string want;
  };
  // "2024-05-02 06:00:00" is 30 hours after the start, inside turn 1, so "at least" moves up to
  // turn 2. "2024-05-03" is exactly the boundary of turn 2 and needs no rounding. The event name
  // appears twice among the arguments, once for each placeholder. The ledger case leaves
  // TimestampOp at its default and must fail for lack of a timing block before the date is read.
  const Case cases[] = {
      {"nothing set", shop.get(), {}, "TRUE"},
      {"a name is an event's or a message's",
       shop.get(),
       {.EventName = "open"},
       "(event_name = ? OR message_name = ?) | open | open"},
      {"every filter",
       shop.get(),
       {.EntityType = "Account",
        .ActionType = "transition",
        .EventName = "close",
        .TimestampOp = FilterGte,
        .TimestampValue = "2024-05-02 06:00:00"},
       "entity_type = ? AND action_type = ? AND (event_name = ? OR message_name = ?) AND turn >= ? | Account | "
       "transition | close | close | 2"},
      {"at most a date", shop.get(), {.TimestampOp = FilterLte, .TimestampValue = "2024-05-03"}, "turn <= ? | 2"},
      {"unknown entity type",
       shop.get(),
       {.EntityType = "Shopper"},
       "invalid instance filter: unknown entity type \"Shopper\""},
      {"no timing block",
       ledger.get(),
       {.TimestampValue = "2024-05-01"},
       "invalid instance filter: timestamp is a timestamp but the scenario has no timing block to interpret "
       "\"2024-05-01\""},
  };
  for (const Case& c : cases) {
    auto w = compileEventFilters(*c.cfg, c.filters);
    if (!w) {
      EXPECT_EQ(w.error().message(), c.want) << c.name;
      EXPECT_TRUE(ot::Is(w.error(), ErrInvalidFilter)) << c.name;
      continue;
    }
    EXPECT_EQ(Show(*w), c.want) << c.name;
  }
}

TEST(Filters, TimestampBoundsReadInTheStartTimesOffset) {
  auto cfg = testing::CompileTestdata("shop.yaml");
  ASSERT_NE(cfg, nullptr);
  model::Config plus2 = *cfg;
  // Midnight at +02:00 is 22:00Z on April 30, so reading a bare date as UTC would land two hours
  // after this start.
  auto start = model::ParseRFC3339("2024-05-01T00:00:00+02:00");
  ASSERT_TRUE(start.ok());
  plus2.Timing->StartTime = *start;
  // Midnight written without an offset is midnight at +02:00: the start itself.
  auto t = parseTimestampBound(plus2, "2024-05-01", "timestamp");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(model::FormatRFC3339(*t), "2024-05-01T00:00:00+02:00");
  // The bound falls exactly on the start, so "at least" does not round up. Read as UTC it would
  // lie two hours into turn 0 and give 1.
  EXPECT_EQ(*timestampTurn(plus2, FilterGte, "2024-05-01 00:00:00", "timestamp"), 0);
  // The far ends of the calendar stay in range.
  const model::TurnPosition first =
      model::TurnForTimestamp(*parseTimestampBound(plus2, "0001-01-01", "t"), *plus2.Timing);
  // The expected turn is worked out from the position itself, repeating the round-up rule, because
  // the test does not assume whether year 1 falls on a turn boundary. Shifting by +02:00 moves
  // this bound to before the start of year 1 in UTC.
  EXPECT_EQ(*timestampTurn(plus2, FilterGte, "0001-01-01", "timestamp"), first.Turn + (first.Exact ? 0 : 1));
  EXPECT_TRUE(timestampTurn(plus2, FilterLte, "9999-12-31", "timestamp").ok());
  // Has the right shape for a date, so the refusal comes from the calendar check in ParseRFC3339.
  EXPECT_FALSE(parseTimestampBound(plus2, "2024-02-30", "timestamp").ok());
  // A clock without seconds is 16 characters long and fits neither the 19-character nor the
  // 10-character form.
  EXPECT_FALSE(parseTimestampBound(plus2, "2024-05-01 12:00", "timestamp").ok());
}

}  // namespace
}  // namespace ot::experiment
