#include <gtest/gtest.h>

#include <string>

#include "core/engine/model/provenance/element.h"
#include "core/engine/model/provenance/element_index.h"

namespace ot::provenance {
namespace {

Element At(int line, int col, std::string name) {
  Element e;
  e.Pos = {line, col};
  e.Name = std::move(name);
  return e;
}

TEST(Index, AddDropsElementsWithoutAPosition) {
  Index index;
  index.Add(At(0, 0, "unknown"));
  index.Add(At(0, 5, "no line"));
  index.Add(At(2, 1, "kept"));
  ASSERT_EQ(index.elements().size(), 1u);
  EXPECT_EQ(index.elements()[0].Name, "kept");
}

TEST(Index, Resolve) {
  Index index;
  index.Add(At(2, 1, "a"));
  index.Add(At(3, 3, "b"));
  index.Add(At(3, 3, "b twin"));  // same position: the first added wins
  index.Add(At(3, 9, "c"));
  index.Add(At(1, 5, "late but early"));  // added late, written early
  index.Add(At(6, 2, "d"));
  struct Case {
    int line, col;
    const char* want;  // nullptr: nothing resolves
  };
  const Case cases[] = {
      {1, 1, nullptr},           // before every element
      {1, 4, nullptr},           // same line, column before the element
      {1, 5, "late but early"},  // exactly at an element added out of order
      {1, 99, "late but early"},
      {2, 1, "a"},
      {3, 2, "a"},  // between two elements: the earlier one
      {3, 3, "b"},
      {3, 8, "b"},
      {3, 9, "c"},
      {5, 1, "c"},
      {6, 1, "c"},
      {6, 2, "d"},
      {100, 1, "d"},
  };
  for (const Case& c : cases) {
    const Element* got = index.Resolve(c.line, c.col);
    if (c.want == nullptr) {
      EXPECT_EQ(got, nullptr) << c.line << ":" << c.col << " got " << got->Name;
    } else {
      ASSERT_NE(got, nullptr) << c.line << ":" << c.col;
      EXPECT_EQ(got->Name, c.want) << c.line << ":" << c.col;
    }
  }
  EXPECT_EQ(Index().Resolve(1, 1), nullptr);
}

// Elements past the first chunks keep their numbers, their addresses and their order, in the
// index and in a copy of it that is appended to again.
TEST(Index, ElementsPastAChunkKeepTheirNumbers) {
  const int count = static_cast<int>(2 * ElementList::kChunk + 3);
  Index index;
  for (int i = 0; i < count; ++i) index.Add(At(i + 1, 1, std::to_string(i)));
  ASSERT_EQ(index.elements().size(), static_cast<size_t>(count));
  const Element* first = &index.elements()[0];
  int expected = 0;
  for (const Element& e : index.elements()) EXPECT_EQ(e.Name, std::to_string(expected++));
  EXPECT_EQ(expected, count);
  for (const size_t number : {size_t{0}, ElementList::kChunk - 1, ElementList::kChunk, 2 * ElementList::kChunk + 2}) {
    const Element& e = index.elements()[number];
    EXPECT_EQ(e.Name, std::to_string(number));
    EXPECT_EQ(index.elements().NumberOf(e), number);
    ASSERT_EQ(index.Path(e).size(), 1u) << number;
    EXPECT_EQ(index.Path(e)[0].Name, std::to_string(number));
    EXPECT_EQ(index.Resolve(static_cast<int>(number) + 1, 5), &e);
  }
  EXPECT_EQ(&index.elements()[0], first);

  Index copy = index;
  for (int i = count; i < count + static_cast<int>(ElementList::kChunk); ++i) copy.Add(At(i + 1, 1, std::to_string(i)));
  ASSERT_EQ(copy.elements().size(), static_cast<size_t>(count) + ElementList::kChunk);
  for (size_t number = 0; number < copy.elements().size(); ++number) {
    ASSERT_EQ(copy.elements()[number].Name, std::to_string(number));
  }
  EXPECT_EQ(index.elements().size(), static_cast<size_t>(count));
  // An element of another list has no number here.
  EXPECT_EQ(index.elements().NumberOf(copy.elements()[0]), index.elements().size());
  EXPECT_TRUE(index.Path(copy.elements()[0]).empty());
}

TEST(Element, MachineStateEventTakeTheInnermostCrumb) {
  struct Case {
    std::vector<Crumb> path;
    std::string machine, state, event;
  };
  const Case cases[] = {
      {{}, "", "", ""},
      {{{"state_machines", "state_machines", -1, -1}, {"machine", "Parcel", -1, 0}}, "Parcel", "", ""},
      {{{"machine", "Parcel", -1, 0},
        {"states", "states", -1, -1},
        {"state", "Waiting", -1, 1},
        {"events", "events", -1, -1},
        {"event", "dispatch", -1, 0},
        {"action", "", 2, 2}},
       "Parcel",
       "Waiting",
       "dispatch"},
      // The last matching crumb wins; the concept must match exactly, not the name.
      {{{"machine", "Outer", -1, 0}, {"machine", "Inner", -1, 0}, {"states", "state", -1, -1}}, "Inner", "", ""},
      {{{"event", "", -1, 0}}, "", "", ""},  // an unnamed event crumb gives the empty name
  };
  for (const Case& c : cases) {
    // The crumbs as a chain of elements, each the parent of the next.
    Index index;
    int last = -1;
    for (const Crumb& crumb : c.path) {
      last = index.Add(Element{{1, 1}, {}, crumb.Concept, crumb.Name, crumb.Index, crumb.Position, last, {}});
    }
    EXPECT_EQ(index.Path(last), c.path);
    EXPECT_EQ(index.Machine(last), c.machine);
    EXPECT_EQ(index.State(last), c.state);
    EXPECT_EQ(index.Event(last), c.event);
  }
}

DetailField Field(std::string key, int64_t key_byte, int64_t value_byte) {
  DetailField f;
  f.Key = std::move(key);
  f.KeyByte = key_byte;
  f.ValueByte = value_byte;
  return f;
}

TEST(Element, ResolveDetailWithoutFieldsFindsNothing) {
  Element e;
  EXPECT_FALSE(e.ResolveDetail(0).has_value());
  EXPECT_FALSE(e.ResolveDetail(100).has_value());
}

TEST(Element, ResolveDetail) {
  Element e;
  e.Detail = {
      Field("a", 10, 13),  // a: x
      Field("b", 20, 23),  // b: y
      Field("", 30, 30),   // a list item: key and value at the same byte
      Field("c", 30, 40),  // ties with the item above at 30: the later field wins
      Field("d", 50, 53),
  };
  struct Case {
    int64_t caret;
    size_t cursor;
  };
  const Case cases[] = {
      {-5, 0}, {0, 0},  {9, 0},   // before every offset: field 0
      {10, 0}, {12, 0}, {13, 0},  // first byte of the value selects its field
      {19, 0}, {20, 1}, {29, 1}, {30, 3}, {39, 3}, {40, 3}, {52, 4}, {1000, 4},
  };
  for (const Case& c : cases) {
    const auto got = e.ResolveDetail(c.caret);
    ASSERT_TRUE(got.has_value()) << c.caret;
    EXPECT_EQ(got->Cursor, c.cursor) << c.caret;
    EXPECT_EQ(got->Fields.size(), e.Detail.size());
    EXPECT_EQ(got->Fields.data(), e.Detail.data());
  }
}

TEST(Element, ResolveDetailComparesKeyAndValueOffsetsAlike) {
  // A value that lies after a later field's key (a long value, or nested lines) wins over that
  // key once the caret passes it.
  Element e;
  e.Detail = {Field("a", 0, 40), Field("b", 20, 25)};
  const std::pair<int64_t, size_t> cases[] = {{0, 0}, {19, 0}, {20, 1}, {30, 1}, {39, 1}, {40, 0}, {45, 0}};
  for (const auto& [caret, cursor] : cases) {
    const auto got = e.ResolveDetail(caret);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->Cursor, cursor) << caret;
  }
}

}  // namespace
}  // namespace ot::provenance
