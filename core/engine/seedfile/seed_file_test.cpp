/*
 * Runs ParseLoadFile on real files in a temporary folder and compares the outcome as plain
 * strings. ParseText writes the text as shops.csv, parses it against the first machine of
 * ShopConfig, and returns a Parsed whose rows come from Describe and whose violations are code and
 * message. Most tests are tables of texts with the exact strings they must give, so a change in a
 * rule's wording or in the numbering of rows shows up here. The test of refused files skips
 * ParseText, since it needs links, a pipe and other special entries on disk.
 */
#include "core/engine/seedfile/seed_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <string>
#include <vector>

#include "base/printfmt/printfmt.h"
#include "core/engine/model/spatial/location_id.h"
#include "core/engine/seedfile/rules.h"
#include "core/engine/seedfile/test_util.h"

namespace ot::seedfile {
namespace {

using testing::ShopConfig;
using testing::TempFolder;

// A row as "state id | field=value ... | slot:column=raw ...", values by their field's type.
std::string Describe(const model::StateMachine& machine, const model::SeedRow& row) {
  // State is an index into the machine's states, 0 for Open and 1 for Closed in these tests. The
  // id prints as 0 when the row gives none.
  std::string out = std::to_string(row.State) + " " + std::to_string(row.ID) + " |";
  for (const model::SeedValue& v : row.Values) {
    const model::Field& field = machine.Fields[static_cast<size_t>(v.Field)];
    out += " " + field.Name + "=";
    switch (field.ValueType) {
      case model::ValueTypeEnum::kFloat:
        out += printfmt::FormatG(v.Float);
        break;
      case model::ValueTypeEnum::kDimension:
        out += v.Dimension;
        break;
      case model::ValueTypeEnum::kInt:
      case model::ValueTypeEnum::kAbsent:
        // Taxonomy, catalog and location cells are stored as integers too, so "blue" shows as
        // colour=1 and "B-2" as item=1, not as the text of the cell.
        out += std::to_string(v.Int);
        break;
    }
  }
  out += " |";
  // A reference keeps the raw cell text, because ReadRow copies it without resolving it to an
  // entity.
  for (const model::SeedReference& r : row.Refs) out += " " + std::to_string(r.Slot) + ":" + r.Column + "=" + r.Raw;
  return out;
}

// One parse reduced to text. Empty rows can only mean the fallback to count, since a file without
// data records is refused before any row is read.
struct Parsed {
  std::vector<std::string> rows;        // Describe of each row; empty when seeded by count
  std::vector<std::string> violations;  // "code message"
};

Parsed ParseText(std::string_view text) {
  TempFolder folder;
  folder.Write("scenario/shops.csv", text);
  auto cfg = ShopConfig();
  auto [seeding, violations] = ParseLoadFile(*cfg, cfg->StateMachines[0], folder.Scenario());
  Parsed out;
  if (const auto* file = std::get_if<model::SeedFromFile>(&seeding)) {
    // The reported path is the folder joined with the load file, checked here for each text that
    // parses.
    EXPECT_EQ(file->File, folder.Scenario() + "/shops.csv");
    for (const model::SeedRow& row : file->Rows) out.rows.push_back(Describe(cfg->StateMachines[0], row));
  }
  for (const issue::Violation& v : violations) {
    // Violations point at the machine as a whole; the row and the field appear only in the
    // message.
    EXPECT_EQ(v.Path.String(), "machine \"Coffee Shop\"");
    out.violations.push_back(std::string(v.Rule->Code) + " " + v.Error());
  }
  return out;
}

TEST(ParseLoadFile, ReadsRowsByTheirHeader) {
  // A location field stores the LocationID's value, so the expected number is computed from grid
  // cell 1:1 and not written out.
  const std::string spot = std::to_string(spatial::LocationID::FromGrid(1, 1).Value());
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> rows;
  };
  // In the first case the second record leaves the state empty and so gets the initial state 0,
  // while its bare "7" is read as an id just like the prefixed form. The duplicate state and id
  // columns pull in opposite directions: current_state comes last and gives Open, the first ID
  // gives 1, and the 9 is dropped.
  const Case cases[] = {
      {"every column kind; bookkeeping columns ignored; empty cells skipped",
       "ID,state,stock,price,kind,colour,spot,item,owner,owner_id,StateMachine,instance_id,opened\n"
       "CoffeeShop-00000003,Closed,5,1.5, big ,blue,1:1,B-2,Person-00000002,2,Coffee Shop,x,17\n"
       "7,,-4,,,,,,,,,,\n",
       {"1 3 | stock=5 price=1.5 kind= big  colour=1 spot=" + spot + " item=1 | 0:owner=Person-00000002",
        "0 7 | stock=-4 |"}},
      {"the last state column and the first id column decide",
       "state,ID,current_state,ID\nClosed,1,Open,9\n",
       {"0 1 | |"}},
      {"a row without id is no duplicate of another", "ID,stock\n,1\n,2\n", {"0 0 | stock=1 |", "0 0 | stock=2 |"}},
      {"quoted cells, CRLF line ends, empty lines",
       "stock,kind\r\n\r\n1,\"a,\"\"b\"\"\"\r\n",
       {"0 0 | stock=1 kind=a,\"b\" |"}},
  };
  for (const Case& c : cases) {
    Parsed got = ParseText(c.text);
    EXPECT_EQ(got.rows, c.rows) << c.name;
    EXPECT_EQ(got.violations, std::vector<std::string>{}) << c.name;
  }
}

TEST(ParseLoadFile, WarnsOfEveryUnrecognisedColumnInHeaderOrder) {
  // Letter case counts, and a byte-order mark makes the first header text another name.
  Parsed got = ParseText("\xEF\xBB\xBFstock,Owner,owner_id,Stock\n1,x,y,z\n");
  // No column of this header is a known field, so the row is kept but carries no values.
  EXPECT_EQ(got.rows, std::vector<std::string>{"0 0 | |"});
  const std::string prefix = "L1205 machine \"Coffee Shop\": seed file \"shops.csv\" header column ";
  const std::string suffix = " matches no field, reference, or state column; it is silently ignored at run time";
  // Three warnings for four columns: owner_id is recognised as the companion of the slot "owner"
  // and raises none.
  EXPECT_EQ(got.violations, (std::vector<std::string>{prefix + "\"\\ufeffstock\"" + suffix,
                                                      prefix + "\"Owner\"" + suffix, prefix + "\"Stock\"" + suffix}));
}

TEST(ParseLoadFile, AnUnusableFileFallsBackToCountWithOneWarning) {
  struct Case {
    std::string text;
    std::string reason;
  };
  // Row numbers count data records from 1, so "Gone" on the third line is row 2, while CSV errors
  // name the line of the file. In the duplicate case "5" and "CoffeeShop-00000005" are the same
  // id, and the record without an id between them still counts, which makes the clash row 3.
  const Case cases[] = {
      {"", "no readable seed file"},
      {"stock\n", "has no data rows"},
      {"stock\n\n\r\n", "has no data rows"},
      {"stock,price\n1,2\n3\n", "could not be parsed as CSV: line 3: record has 1 fields, but the first record has 2"},
      {"stock\n1\"\n", "could not be parsed as CSV: line 2, column 2: bare \" in a field that is not quoted"},
      {"state\nOpen\nGone\n", "row 2: unknown state \"Gone\""},
      {"state\n Open\n", "row 1: unknown state \" Open\""},
      {"ID\nDog-00000001\n", "row 1: ID \"Dog-00000001\" missing expected prefix \"CoffeeShop-\""},
      {"ID\n0\n", "row 1: ID \"0\" is no entity's: a seq starts at 1"},
      {"ID,stock\n5,1\n,2\nCoffeeShop-00000005,3\n", "row 3: duplicate ID CoffeeShop-00000005"},
      {"stock\n1.5\n", "row 1: field \"stock\": invalid int \"1.5\""},
      // One column named twice would keep only one of its two values.
      {"stock,price,stock\n1,2,3\n", "header names column \"stock\" twice"},
      {"owner,stock,owner\n1,2,3\n", "header names column \"owner\" twice"},
      {"stock\n 5\n", "row 1: field \"stock\": invalid int \" 5\""},
      {"price\nabc\n", "row 1: field \"price\": invalid float \"abc\""},
      {"colour\ngreen\n", "row 1: field \"colour\": unknown taxonomy value \"green\" for taxonomy \"colour\""},
      {"breed\nx\n", "row 1: field \"breed\": unknown taxonomy \"breed\""},
      {"item\nZ-9\n", "row 1: field \"item\": unknown catalog label \"Z-9\" for catalog \"menu\""},
      // A long cell is echoed shortened.
      {"stock\n" + std::string(100, '9') + "x\n",
       "row 1: field \"stock\": invalid int \"" + std::string(64, '9') + "... (101 bytes)\""},
  };
  for (const Case& c : cases) {
    Parsed got = ParseText(c.text);
    // One bad cell discards the whole file, including the good rows read before it.
    EXPECT_EQ(got.rows, std::vector<std::string>{}) << c.text;
    EXPECT_EQ(got.violations,
              std::vector<std::string>{"L1204 machine \"Coffee Shop\": seed file \"shops.csv\" cannot be "
                                       "used (" +
                                       c.reason +
                                       "); the machine is seeded by count in its "
                                       "initial state"})
        << c.text;
  }
}

// A header of many unknown columns names the first ten and counts the rest in one more.
TEST(ParseLoadFile, UnknownColumnsPastTheTenthAreCounted) {
  // The header has 26 columns, stock and x0 to x24. The data line is 26 commas less one, so 25
  // commas make 26 empty cells and the record matches the header's width.
  std::string header = "stock";
  for (int i = 0; i < 25; ++i) header += ",x" + std::to_string(i);
  Parsed got = ParseText(header + "\n" + std::string(26, ',').substr(1) + "\n");
  // Ten named columns and one line for the rest make 11. The assertion must stop the test on a
  // mismatch, because the indexes 9 and 10 are read below.
  ASSERT_EQ(got.violations.size(), kUnknownColumnLimit + 1);
  EXPECT_EQ(
      got.violations[9],
      "L1205 machine \"Coffee Shop\": seed file \"shops.csv\" header column \"x9\" matches no field, reference, or "
      "state column; it is silently ignored at run time");
  // 25 unknown columns less the 10 named leave 15.
  EXPECT_EQ(got.violations[10],
            "L1205 machine \"Coffee Shop\": seed file \"shops.csv\": and 15 more header columns like these match no "
            "field, reference, or state column; they are silently ignored at run time");
}

// What the folder holds but must not hand over is refused with the reason, and its bytes never
// reach a message.
TEST(ParseLoadFile, FilesLeadingOutOrNotRegularAreRefusedWithTheReason) {
  TempFolder folder;
  // This lands beside the scenario folder, not in it, so only a link that climbs out can reach it.
  folder.Write(".env", "SECRET_TOKEN=abc\n1\n");
  const std::filesystem::path scenario = folder.Scenario();
  std::filesystem::create_symlink("../.env", scenario / "linked.csv");
  std::filesystem::create_symlink("/dev/zero", scenario / "zero.csv");
  // Opening a pipe for reading normally waits for a writer, and none exists here, so a reader that
  // opened it in the plain way would hang the test.
  ASSERT_EQ(::mkfifo((scenario / "pipe.csv").c_str(), 0600), 0);
  std::filesystem::create_directory(scenario / "dir.csv");
  std::ofstream(scenario / "huge.csv").put('s');
  // 1 << 30 bytes is 1 GiB, four times the limit of 256 MiB.
  std::filesystem::resize_file(scenario / "huge.csv", uint64_t{1} << 30);  // sparse: never read
  const std::pair<std::string, std::string> cases[] = {
      {"linked.csv", "it leads outside the scenario's folder"},
      {"zero.csv", "it leads outside the scenario's folder"},
      {"pipe.csv", "not a regular file"},
      {"dir.csv", "no readable seed file"},
      {"missing.csv", "no readable seed file"},
      {"huge.csv", "larger than 256 MiB"},
  };
  for (const auto& [name, reason] : cases) {
    // The name becomes the machine's load file, which is also the name the message quotes.
    auto cfg = ShopConfig(name);
    auto [seeding, violations] = ParseLoadFile(*cfg, cfg->StateMachines[0], folder.Scenario());
    EXPECT_TRUE(std::holds_alternative<model::SeedByCount>(seeding)) << name;
    // Stops before violations[0] is read from an empty list.
    ASSERT_EQ(violations.size(), 1u) << name;
    EXPECT_EQ(violations[0].Error(), "machine \"Coffee Shop\": seed file \"" + name + "\" cannot be used (" + reason +
                                         "); the machine is seeded by count in its initial state");
  }
}

TEST(ParseLoadFile, NonFiniteNumbersAndBadLocationsAreErrors) {
  struct Case {
    std::string text;
    std::string violation;
  };
  const std::string file = "machine \"Coffee Shop\": seed file \"shops.csv\"";
  // The first failing row decides: rows 1 and 2 of the NaN file are good, yet nothing is kept.
  // Cell 1:1 is refused for "pos", which is tracked, although the first test accepts the same cell
  // for "spot".
  const Case cases[] = {
      {"price\n1\n2\nNaN\n", "L1209 " + file + " row 3 field \"price\": NaN is not a finite number"},
      {"stock,price\n1,-inf\n", "L1209 " + file + " row 1 field \"price\": -Inf is not a finite number"},
      // The words for infinity read as numbers and then fail the finiteness check.
      {"price\nInf\n", "L1209 " + file + " row 1 field \"price\": +Inf is not a finite number"},
      {"spot\n9:9\n",
       "L1210 " + file + ": row 1: field \"spot\": not a location: location 9:9 is outside the 3×3 grid"},
      {"stock,pos\n1,1:1\n",
       "L1210 " + file + ": row 1: field \"pos\": not a location: the tracked position \"1:1\" is an impassable cell"},
  };
  for (const Case& c : cases) {
    Parsed got = ParseText(c.text);
    EXPECT_EQ(got.rows, std::vector<std::string>{}) << c.text;
    EXPECT_EQ(got.violations, std::vector<std::string>{c.violation}) << c.text;
  }
}

}  // namespace
}  // namespace ot::seedfile
