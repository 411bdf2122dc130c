#include "base/printfmt/printfmt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace ot::printfmt {
namespace {

using List = Arg::List;

struct Case {
  std::string format;
  std::vector<Arg> args;
  std::string want;
};

void ExpectAll(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(Sprintf(c.format, std::span<const Arg>(c.args)), c.want) << "format: " << c.format;
  }
}

TEST(Sprintf, Text) {
  ExpectAll({
      {"catalog %s: %s", {"menu", std::string("A-1")}, "catalog menu: A-1"},
      {"[%5s|%-5s]", {"ab", "ab"}, "[   ab|ab   ]"},
      {"[%5s]", {"日本"}, "[   日本]"},  // width counts runes
      {"%.2s", {"日本語"}, "日本"},
      {"%s", {Error::New("disk full")}, "disk full"},
      {"%s", {List{"a", "b"}}, "[a b]"},
      {"%v", {"plain"}, "plain"},
      {"%x", {"hi"}, "6869"},
      {"% x", {"hi!"}, "68 69 21"},
      {"[%6x]", {"hi"}, "[  6869]"},
      {"[%x]", {""}, "[]"},
  });
}

TEST(Sprintf, QuoteVerb) {
  ExpectAll({
      {"catalog %q: duplicate SKU %q at entry %d",
       {"menu", "A-1", 3},
       R"(catalog "menu": duplicate SKU "A-1" at entry 3)"},
      {"%q", {"say \"hi\"\n"}, R"("say \"hi\"\n")"},
      {"%.1q", {"ab"}, R"("a")"},
      {"[%8q|%-8q]", {"ab", "a\tb"}, R"([    "ab"|"a\tb"  ])"},  // padding counts the quotes and escapes
      {"%q", {"x\\y\x01\xffé"}, R"("x\\y\x01\xffé")"},           // plain runs around every escape kind
      {"%q", {97}, "'a'"},
      {"%q", {39}, R"('\'')"},
      {"%q", {34}, R"('"')"},
      {"%q", {10}, R"('\n')"},
      {"%q", {0x1F600}, "'😀'"},
      {"%q", {0xA0}, R"('\u00a0')"},
      {"%q", {-1}, "'\xEF\xBF\xBD'"},  // not a rune: U+FFFD
      {"%q", {List{"a", "b c"}}, R"(["a" "b c"])"},
      {"%q", {Error::New("no \"lab\"")}, R"("no \"lab\"")"},
  });
}

TEST(Sprintf, Integers) {
  ExpectAll({
      {"%d|%d", {42, -42}, "42|-42"},
      {"%08d", {-42}, "-0000042"},
      {"%02d:%02d", {5, 30}, "05:30"},
      {"%0*d", {3, 7}, "007"},
      {"[%*d]", {-4, 7}, "[7   ]"},  // a negative width pads on the right
      {"[%-5d]", {42}, "[42   ]"},
      {"[%-05d]", {42}, "[42   ]"},  // no zeros on the right
      {"%+d|%+d", {42, -42}, "+42|-42"},
      {"[% d]", {42}, "[ 42]"},
      {"%+05d", {42}, "+0042"},
      {"[%5d]", {-42}, "[  -42]"},
      {"%.3d", {7}, "007"},
      {"[%6.3d]", {-7}, "[  -007]"},
      {"[%.0d]", {0}, "[]"},
      {"%d", {std::numeric_limits<uint64_t>::max()}, "18446744073709551615"},
      {"%d", {static_cast<long long>(std::numeric_limits<int64_t>::min())}, "-9223372036854775808"},
      {"%x|%x", {255, -255}, "ff|-ff"},
      {"%02x", {5}, "05"},
      {"%c%c", {65, 0x65E5}, "A日"},
      {"%c", {0xD800}, "\xEF\xBF\xBD"},  // a surrogate is not a rune
      {"%d", {List{1, -2}}, "[1 -2]"},
  });
}

TEST(Sprintf, Floats) {
  ExpectAll({
      {"%v|%g", {2.9, 100000.5}, "2.9|100000.5"},
      {"%v", {1e6}, "1e+06"},
      {"%v", {0.1f}, "0.1"},  // float32 keeps its own shortest digits
      {"%f|%.2f|%.0f", {3.14159, 3.14159, 2.5}, "3.141590|3.14|2"},
      {"%.1f", {0.25}, "0.2"},  // exact halves round to even
      {"%e|%.2e", {1234.5678, 0.000123}, "1.234568e+03|1.23e-04"},
      {"[%8.3f]", {-3.14159}, "[  -3.142]"},
      {"%08.3f", {-3.14159}, "-003.142"},
      {"%+.1f|% .1f", {2.0, 2.0}, "+2.0| 2.0"},
      {"%+v", {2.5}, "2.5"},
      {"%.3g|%.3g|%.10g", {1234.5678, 100.0, 1e6}, "1.23e+03|100|1000000"},
      {"[%5v|%05v]",
       {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()},
       "[ +Inf| -Inf]"},
      {"%v|%+v|% v", {std::nan(""), std::nan(""), std::nan("")}, "NaN|NaN| NaN"},
      {"%f", {std::numeric_limits<double>::infinity()}, "+Inf"},
  });
}

TEST(FormatG, ShortestRoundTripDigitsInGoLayout) {
  const struct {
    double value;
    std::string want;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-2.5, "-2.5"},
      {2.9, "2.9"},
      {100000, "100000"},
      {123456, "123456"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {100000.5, "100000.5"},
      {123456789.0, "1.23456789e+08"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {0.0001, "0.0001"},
      {0.000123, "0.000123"},
      {0.00001, "1e-05"},
      {1.5e-05, "1.5e-05"},
      {1e-7, "1e-07"},
      {0.1 + 0.2, "0.30000000000000004"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatG(c.value), c.want) << c.want;
    EXPECT_EQ(Sprintf("%g", c.value), c.want) << c.want;
  }
}

TEST(Sprintf, DefaultFormAndTypes) {
  ExpectAll({
      {"%v %v %v %v", {42, 2.5, true, false}, "42 2.5 true false"},
      {"%v", {nullptr}, "<nil>"},
      {"%v", {Error::New("disk full")}, "disk full"},
      {"%v", {List{"a", 1, 2.5, true, nullptr, List{1, 2}}}, "[a 1 2.5 true <nil> [1 2]]"},
      {"%v", {List{}}, "[]"},
      {"%5v", {List{1, 2}}, "[    1     2]"},  // the width applies to each element
      {"%+v", {5}, "5"},
      {"%T %T %T %T", {"s", 1, 1LL, 1ULL}, "string int int64 uint64"},
      {"%T %T %T %T", {1.0, 1.0f, true, List{}}, "float64 float32 bool []interface {}"},
      {"%T|%T", {nullptr, Error::New("x")}, "<nil>|*errors.errorString"},
      {"%T", {Error::Typed(LimitError{3}, "*ot.LimitError")}, "*ot.LimitError"},
      {"%T", {Arg::Named(List{}, "map[string]interface {}")}, "map[string]interface {}"},
      {"[%6T]", {5}, "[   int]"},
      {"100%% %d%%", {5}, "100% 5%"},
  });
}

TEST(Sprintf, WrapVerbOutsideErrorf) {
  ExpectAll({
      {"open: %w", {Error::New("denied")}, "open: denied"},
      {"%w", {5}, "%!w(int=5)"},
      {"%w", {"x"}, "%!w(string=x)"},
      {"%w", {nullptr}, "%!w(<nil>)"},
      {"%w", {List{1}}, "%!w([]interface {}=[1])"},
  });
}

TEST(Sprintf, MismatchesPrintAsGoDoes) {
  ExpectAll({
      {"%d %d", {1}, "1 %!d(MISSING)"},
      {"%s", {}, "%!s(MISSING)"},
      {"%d", {1, 2, "x"}, "1%!(EXTRA int=2, string=x)"},
      {"x", {nullptr, List{1, 2}}, "x%!(EXTRA <nil>, []interface {}=[1 2])"},
      {"%z", {5}, "%!z(int=5)"},
      {"%é", {5}, "%!é(int=5)"},
      {"%s|%s|%s", {5, 2.5, true}, "%!s(int=5)|%!s(float64=2.5)|%!s(bool=true)"},
      {"%s", {5LL}, "%!s(int64=5)"},
      {"%+s", {5}, "%!s(int=+5)"},  // the flags stay in force for the value
      {"%s", {List{"a", 1}}, "[a %!s(int=1)]"},
      {"%d|%d|%d", {"abc", true, 2.5}, "%!d(string=abc)|%!d(bool=true)|%!d(float64=2.5)"},
      {"%d|%s", {nullptr, nullptr}, "%!d(<nil>)|%!s(<nil>)"},
      {"%d", {List{nullptr}}, "[<nil>]"},
      {"%g|%e", {5, 5}, "%!g(int=5)|%!e(int=5)"},
      {"%c", {"a"}, "%!c(string=a)"},
      {"%d", {Error::New("boom")}, "&{%!d(string=boom)}"},
      {"%d%", {5}, "5%!(NOVERB)"},
      {"%-", {}, "%!(NOVERB)"},
      {"%*d", {"x", 5}, "%!(BADWIDTH)5"},
      {"%.*d", {"x", 5}, "%!(BADPREC)5"},
  });
}

constexpr Sentinel kErrLocked{"database is locked"};
constexpr Sentinel kErrMissing{"record missing"};

TEST(Errorf, KeepsTheErrorOfTheFirstWrapVerbAsCause) {
  Error locked = Error::From(kErrLocked);
  Error err = Errorf("opening %q: %w", "app.db", locked);
  EXPECT_EQ(err.message(), "opening \"app.db\": database is locked");
  ASSERT_EQ(err.causes().size(), 1u);
  EXPECT_TRUE(err.causes()[0].SameAs(locked));
  EXPECT_TRUE(Is(err, kErrLocked));
  EXPECT_TRUE(Is(Errorf("boot: %w", err), kErrLocked)) << "through two formatted wraps";

  Error two = Errorf("%w; %w", Error::From(kErrMissing), locked);
  EXPECT_EQ(two.message(), "record missing; database is locked");
  EXPECT_TRUE(Is(two, kErrMissing));
  EXPECT_FALSE(Is(two, kErrLocked)) << "only the first cause is kept";

  Error skipped = Errorf("%w %w", 5, locked);
  EXPECT_EQ(skipped.message(), "%!w(int=5) database is locked");
  EXPECT_TRUE(Is(skipped, kErrLocked)) << "a non-error under %w is not a cause";
}

TEST(Errorf, WithoutWrapVerbIsALeaf) {
  Error err = Errorf("opening: %v", Error::From(kErrLocked));
  EXPECT_EQ(err.message(), "opening: database is locked");
  EXPECT_TRUE(err.causes().empty());
  EXPECT_FALSE(Is(err, kErrLocked));
  EXPECT_TRUE(Errorf("%w", 5).causes().empty());
  EXPECT_EQ(Errorf("%w", 5).message(), "%!w(int=5)");
}

TEST(Quote, EscapesLikeGo) {
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b", R"("a\"b")"},
      {"it's", R"("it's")"},
      {"a\\b", R"("a\\b")"},
      {"\n\t", R"("\n\t")"},
      {"\a\b\f\r\v", R"("\a\b\f\r\v")"},
      {std::string("\0", 1), R"("\x00")"},
      {"\x1b[0m", R"("\x1b[0m")"},
      {"\x7f", R"("\x7f")"},
      {"é", R"("é")"},
      {"日本", R"("日本")"},
      {"\U0001F600", "\"\U0001F600\""},
      {"\uFFFD", "\"\uFFFD\""},
      {"a\u00A0b", R"("a\u00a0b")"},
      {"\u0085", R"("\u0085")"},
      {"\u00AD\u200B\u2028\uFEFF", R"("\u00ad\u200b\u2028\ufeff")"},
      {"\uE000", R"("\ue000")"},
      {"\uFFFF", R"("\uffff")"},
      {"\U000E0001", R"("\U000e0001")"},
      {"\U0010FFFD", R"("\U0010fffd")"},
      {"\xff", R"("\xff")"},
      {"a\xc3", R"("a\xc3")"},                        // truncated sequence
      {"\xc0\x80", R"("\xc0\x80")"},                  // overlong form
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // encoded surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.text), c.want) << c.want;
}

}  // namespace
}  // namespace ot::printfmt
