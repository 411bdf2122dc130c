// Inputs meant to exhaust time, memory or stack, and inputs the fuzzer found.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/status_matchers.h"
#include "base/yaml/test_records.h"
#include "base/yaml/yaml.h"

namespace ot::yaml {
namespace {

using ::ot::testing::IsOk;

template <int N>
struct NestedList {
  using type = std::vector<typename NestedList<N - 1>::type>;
};
template <>
struct NestedList<0> {
  using type = std::string;
};

struct Laughs {
  NestedList<1>::type a;
  NestedList<2>::type b;
  NestedList<3>::type c;
  NestedList<4>::type d;
  NestedList<5>::type e;
  NestedList<6>::type f;
  NestedList<7>::type g;
  NestedList<8>::type h;
  NestedList<9>::type i;
};

// A list read by a custom reader that decodes its node again: each nested decode must share
// the limits of the decode that called it.
struct Relist {
  std::vector<Relist> items;
  std::string text;
};

// A value kept as its node for a later pass, as authored values of any shape are.
struct Kept {
  const Node* node = nullptr;
};

}  // namespace

template <>
struct Record<Laughs> {
  static constexpr std::string_view kName = "yaml.Laughs";
  static constexpr auto kFields = std::tuple{Field("a", &Laughs::a), Field("b", &Laughs::b), Field("c", &Laughs::c),
                                             Field("d", &Laughs::d), Field("e", &Laughs::e), Field("f", &Laughs::f),
                                             Field("g", &Laughs::g), Field("h", &Laughs::h), Field("i", &Laughs::i)};
};

template <>
struct Record<Kept> {
  static constexpr std::string_view kName = "yaml.Kept";
  static Status Read(const Node& node, Kept& out) {
    OT_RETURN_IF_ERROR(CheckExpansion(node));
    out.node = &node;
    return {};
  }
};

template <>
struct Record<Relist> {
  static constexpr std::string_view kName = "yaml.Relist";
  static Status Read(const Node& node, Relist& out) {
    if (node.kind == Kind::kScalar) return Decode(node, out.text);
    return Decode(node, out.items);
  }
};

namespace {

const std::string kBillionLaughs = R"(a: &a ["lol","lol","lol","lol","lol","lol","lol","lol","lol"]
b: &b [*a,*a,*a,*a,*a,*a,*a,*a,*a]
c: &c [*b,*b,*b,*b,*b,*b,*b,*b,*b]
d: &d [*c,*c,*c,*c,*c,*c,*c,*c,*c]
e: &e [*d,*d,*d,*d,*d,*d,*d,*d,*d]
f: &f [*e,*e,*e,*e,*e,*e,*e,*e,*e]
g: &g [*f,*f,*f,*f,*f,*f,*f,*f,*f]
h: &h [*g,*g,*g,*g,*g,*g,*g,*g,*g]
i: &i [*h,*h,*h,*h,*h,*h,*h,*h,*h]
)";

TEST(Hostile, AliasBombIsRefused) {
  Document doc;
  Laughs laughs;
  Status r = DecodeText(kBillionLaughs, doc, laughs);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "yaml: document contains excessive aliasing");
  // The tree itself stays small: aliases are not expanded when parsing.
  ASSERT_TRUE(Parse(kBillionLaughs));
}

TEST(Hostile, AliasBombThroughCustomReadersIsRefused) {
  Document doc;
  std::map<std::string, Relist> out;
  Status r = DecodeText(kBillionLaughs, doc, out);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "yaml: document contains excessive aliasing");
}

// Counts the nodes a later pass visits when it expands a kept value.
size_t Expanded(const Node& node) {
  const Node& n = Resolve(node);
  size_t count = 1;
  for (const Node* child : n.content) count += Expanded(*child);
  return count;
}

TEST(Hostile, KeptValuesAreExpandedUnderTheDecodersBudget) {
  // Kept whole, or one kept value per key: either way the decode refuses the bomb, so no later
  // pass can expand it.
  Document doc;
  Kept whole;
  Status r = DecodeText(kBillionLaughs, doc, whole);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "yaml: document contains excessive aliasing");
  std::map<std::string, Kept> each;
  r = DecodeText(kBillionLaughs, doc, each);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "yaml: document contains excessive aliasing");

  // Outside any decode the check has a budget of its own.
  Result<Document> tree = Parse(kBillionLaughs);
  ASSERT_TRUE(tree);
  r = CheckExpansion(tree->root());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "yaml: document contains excessive aliasing");

  // Modest aliasing passes and expands in full.
  const std::string modest = "a: &a [x, y, z]\nb: [*a, *a, *a]\n";
  std::map<std::string, Kept> fine;
  ASSERT_THAT(DecodeText(modest, doc, fine), IsOk());
  EXPECT_EQ(Expanded(*fine.at("b").node), 13u);
}

TEST(Hostile, KeptValuesShareTheDepthLimit) {
  // Block sequences written compactly ("- - - x") nest without the flow-depth limit.
  auto nested = [](int levels) {
    std::string text = "v:\n";
    for (int i = 0; i < levels; ++i) text += "- ";
    return text + "x\n";
  };
  Document doc;
  std::map<std::string, Kept> out;
  EXPECT_THAT(DecodeText(nested(kMaxDecodeDepth - 10), doc, out), IsOk());
  Status r = DecodeText(nested(kMaxDecodeDepth + 10), doc, out);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "yaml: line 2: exceeded max depth of 1000");
}

TEST(Hostile, ModestAliasUseIsAllowed) {
  // Expansions are fine while they are not most of the work.
  std::string text = "a: &a [x, y]\nb: [";
  for (int i = 0; i < 300; ++i) text += "*a, ";
  text += "z]\nc: [";
  for (int i = 0; i < 2000; ++i) text += "[w], ";
  text += "v]\n";
  Document doc;
  std::map<std::string, Relist> out;
  ASSERT_THAT(DecodeText(text, doc, out), IsOk());
  EXPECT_EQ(out.at("b").items.size(), 301u);
}

TEST(Hostile, DeepDecodeIsRefused) {
  // Each level of a recursive record read by a custom reader costs two decode levels.
  // Block sequences written compactly ("- - - x") nest without the flow-depth limit.
  auto nested = [](int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += "- ";
    return text + "x\n";
  };
  Document doc;
  Relist out;
  EXPECT_THAT(DecodeText(nested(kMaxDecodeDepth / 2 - 10), doc, out), IsOk());
  Status r = DecodeText(nested(kMaxDecodeDepth / 2 + 10), doc, out);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "yaml: line 1: exceeded max depth of 1000");
}

// Each file under testdata/regressions/ is an input that once crashed or misbehaved; each is
// listed here with the outcome its strict decode must have ("" for a decode that succeeds), so
// a file that starts to decode, or fails another way, is caught, and a new file needs its line.
TEST(Hostile, Regressions) {
  const std::map<std::string, std::string> outcomes = {
      {"self-alias.yaml", "yaml: line 1: anchor 'x' value contains itself"},
  };
  std::filesystem::path dir = std::filesystem::path(OT_TESTDATA_DIR) / "regressions";
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().filename() != "README.md")
      files.push_back(entry.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> listed;
  for (const auto& [name, outcome] : outcomes) listed.push_back(name);
  EXPECT_EQ(files, listed) << "every regression file has its outcome in the table, and only those";
  for (const auto& [name, outcome] : outcomes) {
    SCOPED_TRACE(name);
    std::ifstream in(dir / name, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    Document doc;
    testing::Scenario scenario;
    Status r = DecodeText(buffer.str(), doc, scenario, {.known_fields = true});
    EXPECT_EQ(r.ok() ? "" : r.error().message(), outcome);
  }
}

}  // namespace
}  // namespace ot::yaml
