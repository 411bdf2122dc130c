/*
 * Pins down how principals are built and read: which user ids and tiers survive construction, how
 * the e-mail is normalised and then split into domain and workbench name, and how a visitor id
 * becomes an owner. Most tests build a value through the public functions and compare its
 * accessors with literal expectations, often from a table of cases. The tier checks then feed such
 * principals to RequireTier, including tiers outside the known range. The registrable-domain cases
 * depend on the public suffix list installed on the machine that runs them.
 */
#include "platform/auth/principal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/status_matchers.h"

namespace ot::auth {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Principal and outside the unnamed one below. The verified flag is not printed, though equality
// compares it, so two unequal principals can print alike.
void PrintTo(const Principal& p, std::ostream* out) {
  *out << "{" << p.UserID() << " " << p.Tier().String() << " " << p.Email() << " " << p.OwnerID() << "}";
}

namespace {

using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;

TEST(NewPrincipal, KeepsTheInvariants) {
  struct Case {
    const char* user_id;
    Tier tier;
    const char* want_user;
    Tier want_tier;
  };
  // The prefix rule needs the colon: "visitor:" falls back to the anonymous principal, while plain
  // "visitor" is an ordinary user id whose anonymous tier is raised to free. "dev" is the one id
  // that may keep the anonymous tier, and it may also hold a higher one.
  const Case cases[] = {
      {"", TierAdmin, "dev", TierAnonymous},
      {"published", TierPro, "dev", TierAnonymous},
      {"visitor:0123456789abcdef0123456789abcdef", TierFree, "dev", TierAnonymous},
      {"visitor:", TierAdmin, "dev", TierAnonymous},
      {"dev", TierAnonymous, "dev", TierAnonymous},
      {"u-1", TierAnonymous, "u-1", TierFree},
      {"visitor", TierAnonymous, "visitor", TierFree},
      {"u-2", TierPro, "u-2", TierPro},
      {"dev", TierAdmin, "dev", TierAdmin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user_id);
    const Principal p = NewPrincipal(c.user_id, c.tier, "a@b.c");
    EXPECT_EQ(p.UserID(), c.want_user);
    EXPECT_EQ(p.Tier(), c.want_tier);
    if (std::string_view(c.user_id) != "dev" && std::string_view(c.want_user) == "dev") {
      EXPECT_EQ(p, AnonymousPrincipal()) << "the tier and e-mail given are dropped";
    }
  }
  EXPECT_EQ(AnonymousPrincipal().UserID(), "dev");
  EXPECT_TRUE(AnonymousPrincipal().Anonymous());
  EXPECT_EQ(AnonymousPrincipal().Email(), "");
}

// Domain and WorkbenchID split the address already normalised at construction, so neither lowers
// anything itself. "co.uk" is a public suffix, which is why the root keeps three labels here.
TEST(Principal, EmailIsTrimmedAndLoweredAndTheNamesReadTheStoredForm) {
  const Principal p = NewPrincipal("u-1", TierFree, " \t Ada.Lovelace@Mail.Example.CO.UK \n");
  EXPECT_EQ(p.Email(), "ada.lovelace@mail.example.co.uk");
  EXPECT_EQ(p.Domain(), "mail.example.co.uk");
  EXPECT_EQ(p.WorkbenchID(), "ada.lovelace");
  EXPECT_EQ(p.RootDomain(), "example.co.uk");
  // Unicode white space and capitals, as the e-mail arrives from an identity platform.
  EXPECT_EQ(NewPrincipal("u-1", TierFree, "\u00a0\u2003\u00c9MILE@\u00c9COLE.FR\u3000").Email(),
            "\u00e9mile@\u00e9cole.fr");
}

TEST(Principal, DomainAndWorkbenchIDCases) {
  struct Case {
    const char* email;
    const char* domain;
    const char* workbench;
  };
  const Case cases[] = {
      {"ada@example.org", "example.org", "ada"},
      {"ada@b@example.org", "", "ada"},
      {"@example.org", "example.org", "u-9"},
      {"ada", "", "u-9"},
      {"ada@", "", "ada"},
      {"", "", "u-9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.email);
    const Principal p = NewPrincipal("u-9", TierPro, c.email);
    EXPECT_EQ(p.Domain(), c.domain);
    EXPECT_EQ(p.WorkbenchID(), c.workbench);
  }
}

TEST(RootDomain, IsTheRegistrableDomain) {
  struct Case {
    const char* domain;
    const char* want;
  };
  // An empty name or one without a dot is answered before the list is consulted. The other empty
  // results are names that are themselves public suffixes and so have no registrable part.
  const Case cases[] = {
      {"", ""},
      {"localhost", ""},
      {"example.org", "example.org"},
      {"x.example.com", "example.com"},
      {"acme.co.uk", "acme.co.uk"},
      {"a.b.acme.co.uk", "acme.co.uk"},
      {"co.uk", ""},
      {"com", ""},
      // The private section keeps users of one hosting suffix apart.
      {"alice.github.io", "alice.github.io"},
      {"github.io", ""},
      // A suffix the list does not know counts as one label.
      {"corp.internal", "corp.internal"},
      {"a.corp.internal", "corp.internal"},
  };
  for (const Case& c : cases) EXPECT_EQ(RootDomain(c.domain), c.want) << c.domain;
}

TEST(Principal, AnUnverifiedEmailGrantsNoDomain) {
  const Principal p = NewPrincipal("u-3", TierFree, "x@victim.com", /*email_verified=*/false);
  EXPECT_FALSE(p.EmailVerified());
  EXPECT_EQ(p.Email(), "x@victim.com");
  EXPECT_EQ(p.WorkbenchID(), "x");
  // Domain is where the verified flag is applied; RootDomain is empty because it starts from
  // Domain. Email and WorkbenchID ignore the flag.
  EXPECT_EQ(p.Domain(), "");
  EXPECT_EQ(p.RootDomain(), "");
  // Leaving out the last argument means verified, so callers holding an unconfirmed address must
  // pass false explicitly.
  const Principal verified = NewPrincipal("u-3", TierFree, "x@victim.com");
  EXPECT_TRUE(verified.EmailVerified());
  EXPECT_EQ(verified.RootDomain(), "victim.com");
}

TEST(Visitor, NewVisitorsAreHexThatParsesBack) {
  Result<Visitor> v = NewVisitor();
  ASSERT_THAT(v, IsOk());
  EXPECT_THAT(v->String(), ::testing::MatchesRegex("[0-9a-f]{32}"));
  std::optional<Visitor> parsed = ParseVisitor(v->String());
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(*parsed, *v);
  EXPECT_NE(NewVisitor()->String(), v->String());
}

TEST(Visitor, ParseAcceptsOnly32HexDigits) {
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF";
  std::optional<Visitor> v = ParseVisitor(upper);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->String(), upper) << "kept with its case";
  // Wrong lengths of 31, 33 and 0 come first, then strings of the right length with one bad
  // character. The last one needs its explicit length of 32: without it the string would stop at
  // the NUL and test a length of 31 instead.
  for (const std::string& raw : std::vector<std::string>{
           upper.substr(0, 31), upper + "0", std::string(), "0123456789abcdef0123456789abcdeg",
           " 123456789abcdef0123456789abcdef", std::string("0123456789abcdef0123456789abcde\0", 32)}) {
    EXPECT_FALSE(ParseVisitor(raw).has_value()) << raw;
  }
}

TEST(Principal, WithVisitorOwnsAnonymousSessionsOnly) {
  const Visitor a = *ParseVisitor("0123456789abcdef0123456789abcdef");
  const Visitor b = *ParseVisitor("fedcba9876543210fedcba9876543210");
  const Principal anon_a = AnonymousPrincipal().WithVisitor(a);
  // 40 is the 8 characters of "visitor:" plus 32 more.
  EXPECT_EQ(anon_a.OwnerID().size(), 40u);
  EXPECT_TRUE(anon_a.OwnerID().starts_with("visitor:"));
  // The owner must depend on the visitor alone, so that a returning visitor finds the same
  // sessions again.
  EXPECT_EQ(anon_a.OwnerID(), AnonymousPrincipal().WithVisitor(a).OwnerID());
  EXPECT_NE(anon_a.OwnerID(), AnonymousPrincipal().WithVisitor(b).OwnerID());
  EXPECT_EQ(anon_a.UserID(), "dev");
  // An empty visitor leaves the owner unset, and OwnerID then falls back to the user id.
  EXPECT_EQ(AnonymousPrincipal().WithVisitor(Visitor()).OwnerID(), "dev");

  const Principal free = NewPrincipal("u-1", TierFree, "");
  EXPECT_EQ(free.WithVisitor(a), free);
  EXPECT_EQ(free.WithVisitor(a).OwnerID(), "u-1");
  // A visitor whose text differs only in case is another visitor, with another owner.
  EXPECT_NE(AnonymousPrincipal().WithVisitor(*ParseVisitor("0123456789ABCDEF0123456789ABCDEF")).OwnerID(),
            anon_a.OwnerID());
}

TEST(RequireTier, AnswersByTierAndOutOfRangeTiersFail) {
  EXPECT_THAT(RequireTier(AnonymousPrincipal(), TierFree), StatusIs("authentication required"));
  EXPECT_TRUE(Is(RequireTier(AnonymousPrincipal(), TierFree).error(), ErrAuthenticationRequired));
  EXPECT_THAT(RequireTier(NewPrincipal("u", TierFree, ""), TierAdmin), StatusIs("insufficient tier"));
  EXPECT_TRUE(Is(RequireTier(NewPrincipal("u", TierFree, ""), TierAdmin).error(), ErrInsufficientTier));
  EXPECT_THAT(RequireTier(NewPrincipal("u", TierInternal, ""), TierPro), IsOk());
  EXPECT_THAT(RequireTier(NewPrincipal("u", TierAdmin, ""), TierAdmin), IsOk());
  // Asking for the anonymous tier lets an anonymous caller through, since 0 is at least 0.
  EXPECT_THAT(RequireTier(AnonymousPrincipal(), TierAnonymous), IsOk());
  // A tier beyond the table compares above admin but is no tier at all.
  const Principal odd = NewPrincipal("u", Tier(7), "");
  EXPECT_FALSE(odd.Admin());
  EXPECT_THAT(RequireTier(odd, TierAdmin), StatusIs("insufficient tier"));
  // NewPrincipal raises just the exact anonymous tier, so -1 is stored as given. It does not count
  // as anonymous either, hence "insufficient tier" rather than "authentication required".
  EXPECT_THAT(RequireTier(NewPrincipal("u", Tier(-1), ""), TierAnonymous), StatusIs("insufficient tier"));
}

TEST(AdminPrincipal, IdentityOrDev) {
  const Principal named = AdminPrincipal("Ops@Example.org");
  // The identity serves as both user id and e-mail, but just the e-mail is lowered; the user id
  // keeps its case.
  EXPECT_EQ(named.UserID(), "Ops@Example.org");
  EXPECT_EQ(named.Email(), "ops@example.org");
  EXPECT_TRUE(named.Admin());
  // An empty identity cannot go through NewPrincipal, which would turn it into the anonymous
  // principal and lose the admin tier.
  const Principal dev = AdminPrincipal("");
  EXPECT_EQ(dev.UserID(), "dev");
  EXPECT_TRUE(dev.Admin());
  EXPECT_TRUE(IsReservedSubject("dev"));
  EXPECT_TRUE(IsReservedSubject("published"));
  // Reserved ids are matched exactly, case included.
  EXPECT_FALSE(IsReservedSubject("Dev"));
}

}  // namespace
}  // namespace ot::auth
