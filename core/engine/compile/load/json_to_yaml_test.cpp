/*
 * Checks the key order and the JSON to YAML conversion that sorts its tables by it. NaturalLess is
 * tested on single pairs and then for the properties a sort needs. The conversion is tested by its
 * refusals, by its exact output, and by reading the output back and comparing it with what
 * nlohmann::json makes of the same input. The last check catches a string or number whose type
 * changed on the way.
 */
#include "core/engine/compile/load/json_to_yaml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/yaml/yaml.h"

namespace ot::load {
namespace {

// Each row tests one direction, so a pair whose reverse matters appears twice.
TEST(NaturalLess, OrdersDigitRunsByValue) {
  struct Case {
    std::string a;
    std::string b;
    bool less;
  };
  // Value decides first and bytes break ties. a1b comes before a01c because 1 and 01 are equal and
  // b < c, while a01 comes before a1 because only the bytes differ. The slash and the colon lie on
  // either side of the digits in ASCII, hence a/ before a0 before a:. In the long runs, 30 nines
  // come before a 1 with 30 zeros because 30 digits are fewer than 31.
  const std::vector<Case> cases = {
      {"m2", "m10", true},
      {"m10", "m2", false},
      {"a", "b", true},
      {"b", "a", false},
      {"a", "a0", true},
      {"a0", "b", true},
      {"a9", "a10", true},
      {"x9y", "x10y", true},
      {"x10y", "x10z", true},
      {"9", "10", true},
      {"", "a", true},
      {"a", "", false},
      {"a", "a", false},
      {"a01", "a1", true},
      {"a1", "a01", false},
      {"a1b", "a01c", true},
      {"a01c", "a1b", false},
      {"a1", "a1b", true},
      {"a", "A", false},
      {"a:", "a0", false},
      {"a/", "a0", true},
      {"0", "00", true},
      {"00", "0", false},
      {"é", "z", false},
      // Runs far beyond 64 bits still compare by value.
      {"k" + std::string(30, '9'), "k1" + std::string(30, '0'), true},
      {"k" + std::string(30, '0') + "2", "k3", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " < " + c.b);
    EXPECT_EQ(NaturalLess(c.a, c.b), c.less);
  }
}

// std::sort has undefined behaviour with a comparator that is not a strict weak order, and a tie
// between different keys would leave their order in the output open.
TEST(NaturalLess, IsAStrictTotalOrder) {
  const std::vector<std::string> keys = {"",     "a",    "a0", "a00", "a1",   "a01",  "a001", "a1b",
                                         "a01a", "a01b", "a2", "a10", "a010", "b",    "m2",   "m10",
                                         "m02",  "10",   "9",  "09",  "x9y",  "x10y", "a:",   "a/"};
  // The loops cover all pairs and triples of the list: no key is less than itself, two different
  // keys are ordered in exactly one direction, and the order is transitive.
  for (const std::string& a : keys) {
    EXPECT_FALSE(NaturalLess(a, a)) << a;
    for (const std::string& b : keys) {
      if (a != b) {
        EXPECT_NE(NaturalLess(a, b), NaturalLess(b, a)) << a << " vs " << b;
      }
      for (const std::string& c : keys) {
        if (NaturalLess(a, b) && NaturalLess(b, c)) {
          EXPECT_TRUE(NaturalLess(a, c)) << a << " " << b << " " << c;
        }
      }
    }
  }
  // a001, a01 and a1 are equal by value, so their bytes put the one with more zeros first; a2 then
  // precedes a10 by value.
  std::vector<std::string> sorted = {"m10", "a10", "a2", "a01", "a1", "a001", "b", "m2", "a"};
  std::sort(sorted.begin(), sorted.end(), NaturalLess);
  EXPECT_EQ(sorted, (std::vector<std::string>{"a", "a001", "a01", "a1", "a2", "a10", "b", "m2", "m10"}));
}

struct ErrorCase {
  std::string json;
  std::string message;
};

TEST(JSONConfigToYAML, RejectsTextThatIsNotOneJSONValue) {
  // Refusals come from two stages. Text that is not one JSON value gets the fixed message.
  // Repeated keys and 101 nested lists are valid JSON, so they fail later in the YAML reader,
  // whose message follows the decoding prefix. That reader reports each repeated key and does not
  // stop at the first.
  const std::vector<ErrorCase> cases = {
      {R"({"a": 1,})", "config_json is not valid JSON"},
      {R"([1, 2,])", "config_json is not valid JSON"},
      {"", "config_json is not valid JSON"},
      {"{} {}", "config_json is not valid JSON"},
      {"{'a': 1}", "config_json is not valid JSON"},
      {"a: 1", "config_json is not valid JSON"},
      {R"({"a": NaN})", "config_json is not valid JSON"},
      {R"({"a": 1} // note)", "config_json is not valid JSON"},
      // Numbers beyond the float range fail the check too.
      {R"({"a": 1e400})", "config_json is not valid JSON"},
      {R"({"a": 1, "a": 2})",
       "decoding config JSON: yaml: unmarshal errors:\n  line 1: mapping key \"a\" already defined at line 1"},
      {"{\n  \"list\": [{\"k\": 1,\n    \"k\": 2}],\n  \"m\": {\"x\": 1, \"x\": 1}\n}",
       "decoding config JSON: yaml: unmarshal errors:\n"
       "  line 3: mapping key \"k\" already defined at line 2\n"
       "  line 4: mapping key \"x\" already defined at line 4"},
      // Valid JSON that the YAML reader refuses.
      {std::string(101, '[') + std::string(101, ']'),
       "decoding config JSON: yaml: line 1: exceeded max flow depth of 100"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.json);
    Result<std::string> yaml = JSONConfigToYAML(c.json);
    // The result is dereferenced only if the assertion fails, which is when it holds a value.
    ASSERT_FALSE(yaml) << *yaml;
    EXPECT_EQ(yaml.error().message(), c.message);
  }
}

struct TextCase {
  std::string json;
  std::string yaml;
};

TEST(JSONConfigToYAML, WritesSortedKeysShortNumbersAndSafeStrings) {
  // 12345678901234567890 is beyond int64 but fits uint64 and stays whole, while the 24-digit
  // number becomes the float 1e+23. -0 is read as an integer and gives 0, but -0.0 is a float and
  // keeps its sign. The string "123" is quoted because it would read back as a number, and yes
  // needs no quotes.
  const std::vector<TextCase> cases = {
      {R"({"m10": 1, "m2": 2, "b": {"z": 1, "a": 2}, "a": [{"y": 1, "x": 2}]})",
       "a:\n- x: 2\n  y: 1\nb:\n  a: 2\n  z: 1\nm2: 2\nm10: 1\n"},
      {R"({"a": 1.0, "b": 1e21, "c": 0.1, "d": -0, "e": 12345678901234567890, "f": -0.0,
           "h": 100000000000000000000000, "i": 1.5e-7, "j": -9223372036854775808, "k": 2.50,
           "l": 1E2})",
       "a: 1\nb: 1e+21\nc: 0.1\nd: 0\ne: 12345678901234567890\nf: -0\nh: 1e+23\ni: 1.5e-07\n"
       "j: -9223372036854775808\nk: 2.5\nl: 100\n"},
      {R"({"s": "123", "t": "true", "n": "null", "e": "", "y": "yes", "h": "0x1F", "f": "1.0",
           "c": "a: b", "d": "-", "p": "#x", "u": "é 日本"})",
       "c: 'a: b'\nd: '-'\ne: ''\nf: '1.0'\nh: '0x1F'\nn: 'null'\np: '#x'\ns: '123'\nt: 'true'\nu: é 日本\ny: yes\n"},
      {R"({"text": "line one\nline two\n", "z": null, "b": true, "f": false})",
       "b: true\nf: false\ntext: |\n  line one\n  line two\nz: null\n"},
      {R"({"key with spaces": 1, "123": 2, "": 3, "true": 4})", "'': 3\n'123': 2\nkey with spaces: 1\n'true': 4\n"},
      {R"([1, "x", null, true, [], {}])", "- 1\n- x\n- null\n- true\n- []\n- {}\n"},
      {R"("just text")", "just text\n"},
      {"null", "null\n"},
      {"{}", "{}\n"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.json);
    Result<std::string> yaml = JSONConfigToYAML(c.json);
    ASSERT_TRUE(yaml) << yaml.error().message();
    // The exact text is compared, since reading it back would not show a change in key order,
    // quoting or number form.
    EXPECT_EQ(*yaml, c.yaml);
  }
}

// The value a node reads as, in JSON terms.
nlohmann::json ToJSON(const yaml::Node& node) {
  // A parsed document wraps its value in a document node, so that layer is stepped over first.
  const yaml::Node& n = node.kind == yaml::Kind::kDocument ? *node.content[0] : node;
  if (n.kind == yaml::Kind::kSequence) {
    nlohmann::json list = nlohmann::json::array();
    for (const yaml::Node* item : n.content) list.push_back(ToJSON(*item));
    return list;
  }
  if (n.kind == yaml::Kind::kMapping) {
    nlohmann::json table = nlohmann::json::object();
    // A mapping's content alternates key and value nodes, hence the step of two. Keys are taken as
    // text, as JSON keys are strings, so a key '123' stays a string.
    for (size_t i = 0; i + 1 < n.content.size(); i += 2) table[n.content[i]->value] = ToJSON(*n.content[i + 1]);
    return table;
  }
  // The type comes from how the scalar reads, so a string written without the quotes it needs
  // would turn up here as a number, bool or null and fail the comparison.
  yaml::ScalarValue v = yaml::ValueOf(n);
  switch (v.kind) {
    case yaml::ValueKind::kNull:
      return nullptr;
    case yaml::ValueKind::kBool:
      return v.bool_value;
    case yaml::ValueKind::kInt:
      return v.int_value;
    case yaml::ValueKind::kUint:
      return v.uint_value;
    case yaml::ValueKind::kFloat:
      return v.float_value;
    default:
      return std::string(n.value);
  }
}

TEST(JSONConfigToYAML, OutputReadsBackAsTheSameValue) {
  // The strings are ones that YAML could take for something else: words such as null and ~, number
  // look-alikes, characters that open YAML syntax, and outer spaces or line breaks. In the last
  // document << must stay an ordinary key and not merge its table.
  const std::vector<std::string> docs = {
      R"({"type": "scenario", "name": "flu", "machines": [{"name": "m1", "count": 100,
          "states": {"s10": {"dwell": 2.5}, "s2": {"dwell": 1.0}}}], "seed": 42})",
      R"({"strings": ["yes", "No", "~", "null", "123", "0o17", "1e3", ".inf", "<<", "-", "- x",
          ": x", "#x", "x #y", "&a", "*a", "!t", "%p", "@", "`", "{a}", "[a]", "a, b", "?", "|", ">",
          " lead", "trail ", "tab\tx", "a\nb", "\n", "x\n\n", "é 日本 🙂", "\u0001", "'", "\"", "\\"]})",
      R"({"numbers": [0, -1, 1.0, 1e21, 0.1, 12345678901234567890, -9223372036854775808, 3.14159,
          1e-7, 123456789012345678901234567890]})",
      R"({"nested": {"a": {"b": {"c": [[1, 2], [{"d": null}]]}}}, "flags": [true, false]})",
      R"({"<<": {"a": 1}, "\u00e9": "\u65e5", "a b": {"": ""}})",
  };
  for (const std::string& doc : docs) {
    SCOPED_TRACE(doc);
    Result<std::string> yaml = JSONConfigToYAML(doc);
    ASSERT_TRUE(yaml) << yaml.error().message();
    SCOPED_TRACE(*yaml);
    Result<yaml::Document> back = yaml::Parse(*yaml);
    ASSERT_TRUE(back) << back.error().message();
    // nlohmann::json compares integers and floats by value, so 1.0 written as 1 still matches.
    EXPECT_EQ(ToJSON(back->root()), nlohmann::json::parse(doc));
  }
}

}  // namespace
}  // namespace ot::load
