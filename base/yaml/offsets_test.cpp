/*
 * Checks the table from characters to bytes and MarkAt against each other, with libyaml as the
 * judge. A helper runs libyaml over a text and has the table turn the character index of each
 * event mark into a byte offset. The test hands that offset to MarkAt and expects libyaml's own
 * mark back, so a mistake in either direction shows.
 */
#include "base/yaml/offsets.h"

#include <gtest/gtest.h>
#include <yaml.h>

#include <string>
#include <vector>

namespace ot::yaml {
namespace {

// Every event mark libyaml reports for `text`, beside the byte offset the table gives it.
struct EventMark {
  Mark mark;
  size_t offset = 0;
};

std::vector<EventMark> LibyamlMarks(const std::string& text) {
  std::vector<EventMark> marks;
  const OffsetTable table(text);
  yaml_parser_t parser;
  yaml_parser_initialize(&parser);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  for (bool done = false; !done;) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser, &event)) break;
    done = event.type == YAML_STREAM_END_EVENT;
    for (const yaml_mark_t& m : {event.start_mark, event.end_mark})
      marks.push_back({{m.index, m.line, m.column}, table.ByteOffset(m.index)});
    yaml_event_delete(&event);
  }
  yaml_parser_delete(&parser);
  return marks;
}

// Marks computed from byte offsets must be the ones libyaml reported, whatever the line ends,
// encoding and characters before them.
TEST(MarkAt, AgreesWithLibyamlAtEveryEvent) {
  // The UTF-16 texts contain zero bytes, so their length of 22 is given; without it the string
  // would stop at the first zero.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ascii", "top:\n  list:\n    - a\n  flow: [1, 2]\n"},
      {"crlf", "a: 1\r\nb:\r\n  - x\r\n  - 'y'\r\n"},
      {"cr_only", "a: 1\rb: [2, 3]\r"},
      {"multibyte", "- 日本: x\n- ü: {é: 1}\n"},
      {"utf8_bom", "\xEF\xBB\xBFk: v\nl: w\n"},
      {"nel_ls_ps_in_quoted", "a: \"x\xC2\x85y\"\nb: 'p\xE2\x80\xA8q'\nc: 1\n"},
      {"folded_and_literal", "a: >\n  one\n  two\nb: |\n  three\n"},
      {"utf16le", std::string("\xFF\xFE" "a\0:\0 \0b\0\n\0c\0:\0 \0d\0\n\0", 22)},
      {"utf16be", std::string("\xFE\xFF\0a\0:\0 \x65\xE5\0\n\0c\0:\0 \0d\0\n", 22)},
  };
  for (const auto& [name, text] : cases) {
    const std::vector<EventMark> marks = LibyamlMarks(text);
    // An event gives two marks and a parse error ends the helper's loop early, so more than four
    // marks means at least three events were read.
    ASSERT_GT(marks.size(), 4u) << name;
    for (const EventMark& e : marks) {
      // In the multibyte case the first x has index 6, the table gives byte 10, and MarkAt must
      // lead back to 6.
      const Mark got = MarkAt(text, e.offset);
      EXPECT_EQ(got.index, e.mark.index) << name << " at byte " << e.offset;
      EXPECT_EQ(got.line, e.mark.line) << name << " at byte " << e.offset;
      EXPECT_EQ(got.column, e.mark.column) << name << " at byte " << e.offset;
    }
  }
}

}  // namespace
}  // namespace ot::yaml
