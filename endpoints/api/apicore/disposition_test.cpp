/*
 * Checks both forms of a download name against a table, then sends all 256 byte values through the
 * header at once. Each table row holds one input and its two expected outputs, and the test
 * compares SafeFileName alone and then the whole header built from the same row. The sweep checks
 * properties instead of a fixed text: printable bytes only, and a fallback that ends at its own
 * closing quote.
 */
#include "endpoints/api/apicore/disposition.h"

#include <gtest/gtest.h>

#include <string>

namespace ot::apicore {
namespace {

struct NameCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* label;
  std::string name;
  std::string fallback;
  std::string extended;  // the value after filename*=UTF-8''
};

class DispositionNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(DispositionNames, FallbackAndExtendedForm) {
  const NameCase& c = GetParam();
  EXPECT_EQ(SafeFileName(c.name), c.fallback);
  EXPECT_EQ(ContentDisposition(c.name), "attachment; filename=\"" + c.fallback + "\"; filename*=UTF-8''" + c.extended);
}

// The length 5 in nul_and_tab keeps the text behind the zero byte, where a plain literal would end
// after "a". In invalid_utf8 the byte C3 has no continuation byte after it, so FF and C3 each
// become one U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Names, DispositionNames,
    ::testing::Values(
        NameCase{"plain", "herd.yaml", "herd.yaml", "herd.yaml"},
        NameCase{"blank_and_signs", "My herd (v2).yaml", "My herd (v2).yaml", "My%20herd%20%28v2%29.yaml"},
        NameCase{"accent", "Caf\xC3\xA9.yaml", "Caf_.yaml", "Caf%C3%A9.yaml"},
        NameCase{"quote_crlf_header", "a\"b\r\nSet-Cookie: x.yaml", "a_b__Set-Cookie_ x.yaml",
                 "a%22b__Set-Cookie%3A%20x.yaml"},
        NameCase{"backslash_and_slash", "..\\..//etc/passwd", ".._..__etc_passwd", "..%5C..%2F%2Fetc%2Fpasswd"},
        NameCase{"percent", "100%.csv", "100_.csv", "100%25.csv"},
        NameCase{"nul_and_tab", std::string("a\0b\tc", 5), "a_b_c", "a_b_c"},
        NameCase{"invalid_utf8", "x\xFF\xC3.bin", "x__.bin", "x%EF%BF%BD%EF%BF%BD.bin"},
        NameCase{"emoji_one_underscore", "\xF0\x9F\x90\x91.yaml", "_.yaml", "%F0%9F%90%91.yaml"},
        NameCase{"line_separator", "a\xE2\x80\xA8z", "a_z", "a_z"}, NameCase{"empty", "", "_", ""},
        NameCase{"dot", ".", "_", "."}, NameCase{"dotdot", "..", "_", ".."},
        NameCase{"three_dots_stay", "...", "...", "..."}),
    [](const ::testing::TestParamInfo<NameCase>& p) { return std::string(p.param.label); });

TEST(Disposition, NoByteOfTheHeaderIsAControlOrNonASCII) {
  std::string every;
  // In ascending order no lead byte is followed by a continuation byte, so each byte from 0x80 up
  // is invalid UTF-8 by itself.
  for (int b = 0; b < 256; ++b) every.push_back(static_cast<char>(b));
  std::string header = ContentDisposition(every);
  for (char c : header) {
    auto b = static_cast<unsigned char>(c);
    EXPECT_TRUE(b >= 0x20 && b < 0x7f) << "byte " << int(b);
  }
  // Inside the quoted fallback no quote or backslash can close or escape it.
  size_t open = header.find("filename=\"") + 10;
  // The search starts behind the 10 characters of the opening text, so a quote inside the fallback
  // would be found too early and fail the checks below.
  size_t close = header.find('"', open);
  std::string fallback = header.substr(open, close - open);
  EXPECT_EQ(fallback, SafeFileName(every));
  EXPECT_EQ(fallback.find('\\'), std::string::npos);
  EXPECT_EQ(header.substr(close, 13), "\"; filename*=");
}

}  // namespace
}  // namespace ot::apicore
