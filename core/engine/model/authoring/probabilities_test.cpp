/*
 * Checks the reading of both forms, what a matrix holds after null or failed input, and the
 * written text, ending with a round trip. Tests that depend on the earlier content of the matrix
 * call ReadProbabilityMatrix on a prepared one; the others go through a helper that parses and
 * reads in one step.
 */
#include "core/engine/model/authoring/probabilities.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/status_matchers.h"
#include "base/yaml/emit.h"
#include "base/yaml/parse.h"
#include "base/yaml/type_errors.h"

namespace ot::authoring {
namespace {

using ::ot::testing::IsOk;

// Parse errors and reader errors both come back in the Result. The document ends with this call,
// which is fine because the matrix holds only numbers and a flag.
Result<RawProbabilityMatrix> Read(const std::string& text) {
  OT_ASSIGN_OR_RETURN(yaml::Document doc, yaml::Parse(text));
  RawProbabilityMatrix m;
  OT_RETURN_IF_ERROR(ReadProbabilityMatrix(*doc.root().content[0], m));
  return m;
}

TEST(ReadProbabilityMatrix, Forms) {
  struct Case {
    const char* text;
    RawProbabilityMatrix want;
  };
  // The braces give Rows, AgeKeys and Keyed in that order, so a missing third value means the
  // dense form. In `{0: , 4: [1]}` the null value becomes an empty row, which still keeps its age.
  const Case cases[] = {
      {"[[0.5, 0.5], [1, 0]]\n", {{{0.5, 0.5}, {1, 0}}, {}}},
      {"[]\n", {{}, {}}},
      {"{3: [0.2, 0.8], 0: [1, 0]}\n", {{{1, 0}, {0.2, 0.8}}, {0, 3}, true}},
      {"{\" 7 \": [1], 0: [0]}\n", {{{0}, {1}}, {0, 7}, true}},
      {"{+2: [1], -1: [0]}\n", {{{0}, {1}}, {-1, 2}, true}},
      {"{5: [1], 0: [2], 5: [3]}\n", {{{2}, {1}, {3}}, {0, 5, 5}, true}},  // equal ages keep their order
      {"{0: , 4: [1]}\n", {{{}, {1}}, {0, 4}, true}},
      {"{}\n", {{}, {}, true}},  // an empty mapping is still the keyed form
      {"~\n", {{}, {}}},
  };
  for (const Case& c : cases) {
    Result<RawProbabilityMatrix> m = Read(c.text);
    ASSERT_TRUE(m) << c.text << m.error().message();
    EXPECT_EQ(*m, c.want) << c.text;
  }
}

// Common sort implementations use an insertion sort on short ranges, which keeps equal items in
// order anyway, so only a longer table tells a stable sort from another.
TEST(ReadProbabilityMatrix, EqualAgesKeepDocumentOrderInALongTable) {
  // Ages 2, 1, 0 repeated twenty times; each row holds its place in the document.
  std::string text;
  // For i = 0, 1, 2 the ages are 2, 1, 0, then they repeat, so age 2 owns the rows holding 0, 3, 6
  // and so on up to 57.
  for (int i = 0; i < 60; ++i) text += std::to_string(2 - i % 3) + ": [" + std::to_string(i) + "]\n";
  Result<RawProbabilityMatrix> m = Read(text);
  ASSERT_TRUE(m) << m.error().message();
  ASSERT_EQ(m->Rows.size(), 60u);
  for (size_t i = 1; i < m->Rows.size(); ++i) {
    ASSERT_LE(m->AgeKeys[i - 1], m->AgeKeys[i]);
    if (m->AgeKeys[i - 1] == m->AgeKeys[i]) {
      EXPECT_LT(m->Rows[i - 1][0], m->Rows[i][0]) << i;
    }
  }
}

TEST(ReadProbabilityMatrix, NullEmptiesTheMatrix) {
  Result<yaml::Document> doc = yaml::Parse("~\n");
  ASSERT_TRUE(doc);
  RawProbabilityMatrix m{{{1}}, {}};
  ASSERT_THAT(ReadProbabilityMatrix(*doc->root().content[0], m), IsOk());
  EXPECT_EQ(m, RawProbabilityMatrix{});
}

TEST(ReadProbabilityMatrix, KeyedProblemsLeaveTheMatrixUnchanged) {
  // One good entry and three bad ones: x is no number, 1_0 is one only up to the underscore, and
  // the row for age 2 holds text. The three are reported together, in document order.
  Result<yaml::Document> doc = yaml::Parse("{0: [1], x: [1], 1_0: [1], 2: [a]}\n");
  ASSERT_TRUE(doc);
  // The seed has the same age as the good entry but weight 9 instead of 1, so a partial write
  // would show.
  RawProbabilityMatrix m{{{9}}, {0}};
  Status r = ReadProbabilityMatrix(*doc->root().content[0], m);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(
      yaml::AsTypeErrors(r.error())->lines,
      (std::vector<std::string>{"line 1: probabilities: age key \"x\" is not an integer",
                                "line 1: probabilities: age key \"1_0\" is not an integer",
                                "line 1: probabilities: row for age key 2: cannot unmarshal !!str `a` into float64"}));
  EXPECT_EQ(m, (RawProbabilityMatrix{{{9}}, {0}}));
}

TEST(ProbabilityMatrixMarshalYAML, WritesTheAuthoredForm) {
  struct Case {
    RawProbabilityMatrix matrix;
    const char* text;
  };
  // The keyed cases leave the flag unset: having ages is enough to get a mapping.
  const Case cases[] = {
      {{{{0.5, 0.5}, {1, 0}}, {}}, "- - 0.5\n  - 0.5\n- - 1\n  - 0\n"},
      {{{{1, 0}, {0.25, 0.75}}, {0, 10}}, "0:\n- 1\n- 0\n10:\n- 0.25\n- 0.75\n"},
      {{{{1}, {2}, {3}}, {0, 4}}, "0:\n- 1\n4:\n- 2\n"},  // rows beyond the keys are not written
  };
  for (const Case& c : cases) {
    yaml::Document doc;
    Result<std::string> text = yaml::Emit(c.matrix.MarshalYAML(doc));
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, c.text);
  }
}

TEST(ProbabilityMatrixMarshalYAML, ReadsBack) {
  // The very small and very large weights test that the number format loses nothing. The ages are
  // already ascending, since the reader would reorder others and the comparison would fail.
  const RawProbabilityMatrix matrices[] = {{{{0.1, 0.9}, {1e-7, 2.5e21}}, {}}, {{{1, 0}, {0.3, 0.7}}, {-2, 6}, true}};
  for (const RawProbabilityMatrix& m : matrices) {
    yaml::Document doc;
    Result<std::string> text = yaml::Emit(m.MarshalYAML(doc));
    ASSERT_TRUE(text) << text.error().message();
    Result<RawProbabilityMatrix> back = Read(*text);
    ASSERT_TRUE(back) << *text;
    EXPECT_EQ(*back, m) << *text;
  }
}

}  // namespace
}  // namespace ot::authoring
