#include "core/engine/calc/lexer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ot::calc {
namespace {

// One line per token list: kind letter, text and offset ("n:1@0 o:+@2 N:x@4 $@5").
std::string Show(const std::vector<ExprTok>& toks) {
  std::string out;
  for (const ExprTok& t : toks) {
    if (!out.empty()) out += ' ';
    switch (t.Kind) {
      case TokKind::kTokEOF:
        out += "$";
        break;
      case TokKind::kTokNum:
        out += "n:" + t.Text;
        break;
      case TokKind::kTokName:
        out += "N:" + t.Text;
        break;
      case TokKind::kTokOp:
        out += "o:" + t.Text;
        break;
      case TokKind::kTokStr:
        out += "s:<" + t.Text + ">";
        break;
    }
    out += "@" + std::to_string(t.Pos);
  }
  return out;
}

TEST(LexExpr, CutsTokens) {
  struct Case {
    std::string src;
    std::string want;
  };
  const Case cases[] = {
      {"", "$@0"},
      {"   ", "$@3"},
      {"1 + x", "n:1@0 o:+@2 N:x@4 $@5"},
      {"\t a\n\r+b", "N:a@2 o:+@5 N:b@6 $@7"},
      {"+-*/%(),", "o:+@0 o:-@1 o:*@2 o:/@3 o:%@4 o:(@5 o:)@6 o:,@7 $@8"},
      {"<= >= == != < >", "o:<=@0 o:>=@3 o:==@6 o:!=@9 o:<@12 o:>@14 $@15"},
      {"a<>b", "N:a@0 o:<@1 o:>@2 N:b@3 $@4"},
      {"a<=-b", "N:a@0 o:<=@1 o:-@3 N:b@4 $@5"},
      {".5", "n:.5@0 $@2"},
      {"x.5", "N:x.5@0 $@3"},
      {"1e5 1E+5 2e-3 7E", "n:1e5@0 n:1E+5@4 n:2e-3@9 n:7E@14 $@16"},
      {"1e5.3", "n:1e5@0 n:.3@3 $@5"},
      {"1.2.3 5. 007", "n:1.2.3@0 n:5.@6 n:007@9 $@12"},
      {"1e+ .5e", "n:1e+@0 n:.5e@4 $@7"},
      {"1e+-2", "n:1e+@0 o:-@3 n:2@4 $@5"},
      {"9223372036854775808", "n:9223372036854775808@0 $@19"},
      {"a..b x. _y9 payload.size", "N:a..b@0 N:x.@5 N:_y9@8 N:payload.size@12 $@24"},
      {"node('0:3')", "N:node@0 o:(@4 s:<0:3>@5 o:)@10 $@11"},
      {"node(\"0:3\")", "N:node@0 o:(@4 s:<0:3>@5 o:)@10 $@11"},
      {"\"it's\" 'say \"hi\"'", "s:<it's>@0 s:<say \"hi\">@7 $@17"},
      {"''", "s:<>@0 $@2"},
      {"min (a, b)", "N:min@0 o:(@4 N:a@5 o:,@6 N:b@8 o:)@9 $@10"},
      {"- 5", "o:-@0 n:5@2 $@3"},
  };
  for (const Case& c : cases) {
    const Lexed got = LexExpr(c.src);
    EXPECT_FALSE(got.Err.has_value()) << c.src << ": " << got.Err->message();
    EXPECT_EQ(Show(got.Tokens), c.want) << c.src;
  }
}

TEST(LexExpr, ReportsTheFirstErrorAndKeepsTheTokensBeforeIt) {
  struct Case {
    std::string src;
    std::string message;
    int64_t pos;  // where the end token is put
    std::string tokens;
  };
  const std::string cmp = " (the comparisons are < <= > >= == !=)";
  const Case cases[] = {
      {"a = b", "unexpected character '=' at offset 2" + cmp, 2, "N:a@0 $@2"},
      {"a => b", "unexpected character '=' at offset 2" + cmp, 2, "N:a@0 $@2"},
      {"!x", "unexpected character '!' at offset 0" + cmp, 0, "$@0"},
      {"x <= y =", "unexpected character '=' at offset 7" + cmp, 7, "N:x@0 o:<=@2 N:y@5 $@7"},
      {"'abc", "the quoted name opened at offset 0 is not closed", 0, "$@0"},
      {"node(\"0:3')", "the quoted name opened at offset 5 is not closed", 5, "N:node@0 o:(@4 $@5"},
      {"a # b", "unexpected character '#' at offset 2", 2, "N:a@0 $@2"},
      {"x;", "unexpected character ';' at offset 1", 1, "N:x@0 $@1"},
      {". 5", "unexpected character '.' at offset 0", 0, "$@0"},
      {"a\fb", "unexpected character '\\f' at offset 1", 1, "N:a@0 $@1"},
      {"a\vb", "unexpected character '\\v' at offset 1", 1, "N:a@0 $@1"},
      {std::string("a\0b", 3), "unexpected character '\\x00' at offset 1", 1, "N:a@0 $@1"},
      // Bytes, not characters: the first byte of é (C3 A9) prints as the code point U+00C3.
      {"\xC3\xA9t\xC3\xA9", "unexpected character '\xC3\x83' at offset 0", 0, "$@0"},
      {"x \x85", "unexpected character '\\u0085' at offset 2", 2, "N:x@0 $@2"},
  };
  for (const Case& c : cases) {
    const Lexed got = LexExpr(c.src);
    ASSERT_TRUE(got.Err.has_value()) << c.src;
    EXPECT_EQ(got.Err->message(), c.message) << c.src;
    ASSERT_FALSE(got.Tokens.empty()) << c.src;
    EXPECT_EQ(got.Tokens.back().Pos, c.pos) << c.src;
    EXPECT_EQ(Show(got.Tokens), c.tokens) << c.src;
    // The check that keeps no token finds the same error, and a stream stays at its end.
    const std::optional<Error> alone = LexError(c.src);
    ASSERT_TRUE(alone.has_value()) << c.src;
    EXPECT_EQ(alone->message(), c.message) << c.src;
    TokenStream stream(c.src);
    while (stream.Next().Kind != TokKind::kTokEOF) {
    }
    const ExprTok again = stream.Next();
    EXPECT_EQ(again.Kind, TokKind::kTokEOF) << c.src;
    EXPECT_EQ(again.Pos, c.pos) << c.src;
  }
  EXPECT_EQ(LexError("min(a, 2) <= 'x'"), std::nullopt);
}

// A number run into a letter or _: the message quotes the number with that character and
// names where the number starts; the end token sits on the offending character.
TEST(LexExpr, MalformedNumberEndsAtTheOffendingCharacter) {
  struct Case {
    std::string src;
    std::string quoted;  // the text the message quotes
    int64_t start;       // the offset the message names
    int64_t end;         // where the end token is put
    std::string tokens;
  };
  const Case cases[] = {
      // Letters or _ after digits.
      {"2x", "2x", 0, 1, "$@1"},
      {"x + 3abc", "3a", 4, 5, "N:x@0 o:+@2 $@5"},
      {"12_", "12_", 0, 2, "$@2"},
      // After an exponent, with or without its sign and digits.
      {"a + 1E+5e", "1E+5e", 4, 8, "N:a@0 o:+@2 $@8"},
      {"1.5e+7_", "1.5e+7_", 0, 6, "$@6"},
      {"1ex", "1ex", 0, 2, "$@2"},
      {"2e-z", "2e-z", 0, 3, "$@3"},
      // After a fraction, however many dots.
      {"1.5x", "1.5x", 0, 3, "$@3"},
      {"min(.5a", ".5a", 4, 6, "N:min@0 o:(@3 $@6"},
      {"1.2.3z", "1.2.3z", 0, 5, "$@5"},
      {"5._", "5._", 0, 2, "$@2"},
  };
  for (const Case& c : cases) {
    const Lexed got = LexExpr(c.src);
    ASSERT_TRUE(got.Err.has_value()) << c.src;
    EXPECT_EQ(got.Err->message(), "malformed number \"" + c.quoted + "\" at offset " + std::to_string(c.start))
        << c.src;
    EXPECT_EQ(Show(got.Tokens), c.tokens) << c.src;
    EXPECT_EQ(got.Tokens.back().Pos, c.end) << c.src;
  }
}

TEST(Describe, NamesTheEndOrQuotesTheText) {
  EXPECT_EQ(Describe(ExprTok{.Kind = TokKind::kTokEOF, .Pos = 3}), "end of expression");
  EXPECT_EQ(Describe(ExprTok{.Kind = TokKind::kTokOp, .Text = ","}), "\",\"");
  EXPECT_EQ(Describe(ExprTok{.Kind = TokKind::kTokStr, .Text = "say \"hi\""}), "\"say \\\"hi\\\"\"");
  EXPECT_EQ(Describe(ExprTok{.Kind = TokKind::kTokName, .Text = "payload.x"}), "\"payload.x\"");
}

}  // namespace
}  // namespace ot::calc
