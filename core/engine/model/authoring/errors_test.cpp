/*
 * Checks the exact message and the kind of error that DecodeConfig gives for bad documents. A
 * table row pairs a YAML text with its whole expected message, built by Lines for gathered type
 * errors, by SeedError for run_seed, or written out for empty input and syntax errors. One loop
 * decodes the rows and compares both. Together the rows pin that type errors from different blocks
 * are gathered in line order, while a bad run_seed is reported alone.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "base/yaml/type_errors.h"
#include "core/engine/model/authoring/decode_config.h"

namespace ot::authoring {
namespace {

// The text of a type-error list with these lines.
std::string Lines(std::initializer_list<const char*> lines) {
  // Each line follows a newline and two spaces, and the text ends without a newline; the
  // comparison below is exact, so this spacing matters.
  std::string text = "yaml: unmarshal errors:";
  for (const char* line : lines) text += std::string("\n  ") + line;
  return text;
}

// The upper bound is 2^64 - 1, so 18446744073709551616 is the first integer too large. The raw
// text comes without its quotes: a quoted "7" is refused yet shown as 7, and a list or mapping
// shows an empty text.
std::string SeedError(const char* raw) {
  return std::string("run_seed must be an integer from 0 to 18446744073709551615, got \"") + raw + "\"";
}

TEST(DecodeConfigErrors, Messages) {
  struct Case {
    const char* name;
    const char* text;
    std::string message;
    bool type_errors;  // the error is a TypeErrors list
  };
  const Case cases[] = {
      {"unknown root key", "name: x\nbogus: 1\n", Lines({"line 2: field bogus not found in type authoring.RawConfig"}),
       true},
      {"unknown timing key", "timing:\n  turn_duration: 1h\n  turn_length: 2h\n",
       Lines({"line 3: field turn_length not found in type authoring.RawTimingConfig"}), true},
      {"unknown metadata key", "metadata: {title: x}\n",
       Lines({"line 1: field title not found in type authoring.Metadata"}), true},
      {"unknown scheduling key", "scheduling: {clocks: tick}\n",
       Lines({"line 1: field clocks not found in type authoring.RawScheduling"}), true},
      {"unknown snapshots key", "export:\n  snapshots: {each: 2}\n",
       Lines({"line 2: field each not found in type authoring.RawSnapshots"}), true},
      {"unknown export key", "export: {log: true}\n",
       Lines({"line 1: field log not found in type authoring.RawExport"}), true},
      {"unknown album key", "assets:\n  flags: {format: png, colour: red}\n",
       Lines({"line 2: field colour not found in type authoring.RawAssetSpec"}), true},
      {"default_turns not a number", "default_turns: abc\n", Lines({"line 1: cannot unmarshal !!str `abc` into int"}),
       true},
      {"event_log not a switch", "export:\n  event_log: maybe\n",
       Lines({"line 2: cannot unmarshal !!str `maybe` into bool"}), true},
      {"timing as a list", "timing: [1h]\n", Lines({"line 1: cannot unmarshal !!seq into authoring.RawTimingConfig"}),
       true},
      {"assets as text", "assets: many\n",
       Lines({"line 1: cannot unmarshal !!str `many` into map[string]authoring.RawAssetSpec"}), true},
      {"parameters as a list", "parameters: [a, b]\n",
       Lines({"line 1: parameters must be a mapping of parameter name to declaration"}), true},
      {"parameters as text", "name: x\nparameters: none\n",
       Lines({"line 2: parameters must be a mapping of parameter name to declaration"}), true},
      {"two problems in document order", "default_turns: abc\nname: x\nbogus: 1\n",
       Lines({"line 1: cannot unmarshal !!str `abc` into int",
              "line 3: field bogus not found in type authoring.RawConfig"}),
       true},
      {"problems in two blocks", "timing: {turn_duration: [1]}\nparameters: [p]\nexport: {every: 1}\n",
       Lines({"line 1: cannot unmarshal !!seq into string",
              "line 2: parameters must be a mapping of parameter name to declaration",
              "line 3: field every not found in type authoring.RawExport"}),
       true},
      {"run_seed negative", "run_seed: -1\n", SeedError("-1"), false},
      {"run_seed quoted", "run_seed: \"7\"\n", SeedError("7"), false},
      {"run_seed float", "run_seed: 1.5\n", SeedError("1.5"), false},
      {"run_seed list", "run_seed: [1]\n", SeedError(""), false},
      {"run_seed mapping", "run_seed: {a: 1}\n", SeedError(""), false},
      {"run_seed beyond 64 bits", "run_seed: 18446744073709551616\n", SeedError("18446744073709551616"), false},
      {"run_seed word", "run_seed: seven\n", SeedError("seven"), false},
      {"run_seed stops the decode", "bogus: 1\nrun_seed: -1\nother: 2\n", SeedError("-1"), false},
      {"root not a mapping", "- a\n- b\n", Lines({"line 1: cannot unmarshal !!seq into authoring.RawConfig"}), true},
      {"empty text", "", "EOF", false},
      {"only a comment", "# nothing here\n", "EOF", false},
      {"syntax error", "name: [x\n", "yaml: line 2: did not find expected ',' or ']'", false},
  };
  for (const Case& c : cases) {
    // Fresh objects for each row keep a failed decode from affecting the next one.
    yaml::Document doc;
    RawConfig raw;
    Status r = DecodeConfig(c.text, doc, raw);
    // A document that decodes ends the whole test here, because the checks below need an error to
    // read; their own mismatches let later rows run.
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
    // AsTypeErrors gives null for any other kind of error, so this checks the kind apart from the
    // text.
    EXPECT_EQ(yaml::AsTypeErrors(r.error()) != nullptr, c.type_errors) << c.name;
  }
}

}  // namespace
}  // namespace ot::authoring
