/*
 * Checks the rule tables that the loader compiles with, without loading a scenario. Tests of code
 * format and template filling walk kFamilies, which joins the registries of all the families,
 * while those on owners, titles and severities walk only kLoaderRules. ArgsFor reads the verbs of
 * a template and makes placeholder arguments, so that each template can be run through Sprintf
 * with arguments that match it. A last test builds real violations and compares their full text.
 */
#include "core/engine/compile/load/rules.h"

#include <gtest/gtest.h>

#include <cctype>
#include <iterator>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/printfmt/printfmt.h"
#include "core/engine/calc/rules.h"
#include "core/engine/compile/load/environment/rules.h"
#include "core/engine/compile/plan/rules.h"
#include "core/engine/compile/validate/rules.h"
#include "core/engine/issue/rule.h"
#include "core/engine/seedfile/rules.h"

namespace ot::load {
namespace {

// Each loader rule's Owner is this prefix followed by a component name; the owner test cuts the
// prefix off and looks up the rest.
constexpr std::string_view kOwnerPrefix = "ot.core.internal.engine.";

// Arguments that fill a template: one per verb, of the kind the verb expects.
std::vector<printfmt::Arg> ArgsFor(std::string_view tmpl, std::string& bad_verbs) {
  // Plain text adds nothing, so the list ends up with one argument per verb, in template order.
  // "%s at %d%%" gives "x" and 7.
  std::vector<printfmt::Arg> args;
  for (size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] != '%') continue;
    // A closing percent sign has no verb after it. Leaving the loop here keeps the read below from
    // going past the end of the template.
    if (i + 1 == tmpl.size()) {
      bad_verbs += "% at end;";
      break;
    }
    // Moving i onto the verb consumes it, so the second sign of "%%" is not taken for the start of
    // another verb.
    const char verb = tmpl[++i];
    switch (verb) {
      case '%':
        break;
      case 's':
      case 'q':
        args.emplace_back("x");
        break;
      case 'd':
        args.emplace_back(7);
        break;
      case 'g':
        args.emplace_back(0.5);
        break;
      case 'v':
        args.emplace_back("v");
        break;
      case 'T':
        args.emplace_back(std::string("decoded"));  // a value whose type prints as "string"
        break;
      default:
        // Flags and widths are not understood: "%5d" is recorded as "%5;" and gets no argument,
        // which then fails the template test.
        bad_verbs += std::string("%") + verb + ";";
    }
  }
  return args;
}

// The registries of every rule family the loader compiles with.
const std::span<const issue::Rule* const> kFamilies[] = {
    kLoaderRules,         calc::kCalcRules, environment::kEnvironmentRules,
    seedfile::kSeedRules, plan::kPlanRules, validate::kValidateRules};

TEST(Rules, CodesAreUniqueAndWellFormed) {
  std::set<std::string_view> codes;
  for (const auto family : kFamilies) {
    for (const issue::Rule* rule : family) {
      const std::string_view code = rule->Code;
      SCOPED_TRACE(code);
      // One set serves all families, so a code used by two different families fails just like one
      // repeated within a family.
      EXPECT_TRUE(codes.insert(code).second) << "duplicate code";

      // An assertion that ends the test, because the checks below index positions 0 to 4.
      ASSERT_EQ(code.size(), 5u);
      ASSERT_TRUE(std::isupper(static_cast<unsigned char>(code[0])));
      for (size_t i = 1; i < 5; ++i) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(code[i])));
      // A is 1 and Z is 26. For J1006 the letter gives 10 and the digits 1 and 0 give 10 as well;
      // for W2310 both sides are 23.
      const int place = code[0] - 'A' + 1;
      EXPECT_EQ((code[1] - '0') * 10 + (code[2] - '0'), place) << "first two digits give the letter's place";

      EXPECT_EQ(rule->Category.Key, code.substr(0, 1));
      bool known_category = false;
      // A key that matches the code's letter is not enough: the rule's category must also equal
      // one of those that issue::Categories() lists.
      for (const issue::RuleCategory* category : issue::Categories()) {
        if (*category == rule->Category) known_category = true;
      }
      EXPECT_TRUE(known_category) << rule->Category.Key << " " << rule->Category.Name;
    }
  }
  // Starts empty, which sorts before any code, so the first rule passes. The comparison is strict,
  // and as codes have one letter and four digits, text order is also numeric order.
  std::string_view previous;
  for (const issue::Rule* rule : kLoaderRules) {
    EXPECT_LT(previous, rule->Code) << "loader codes are listed in ascending order";
    previous = rule->Code;
  }
}

TEST(LoaderRules, OwnersTitlesAndTemplatesArePresent) {
  // A closed list: a loader rule owned by a component not named here fails until the name is
  // added.
  const std::set<std::string_view> components = {"compile.load",          "runtime",
                                                 "runtime.calculations",  "runtime.collections",
                                                 "runtime.distributions", "runtime.eval",
                                                 "runtime.fsm",           "runtime.history",
                                                 "runtime.messaging",     "runtime.scheduling",
                                                 "runtime.spawning",      "runtime.taxonomy",
                                                 "runtime.timestamps",    "calc"};
  for (const issue::Rule* rule : kLoaderRules) {
    SCOPED_TRACE(rule->Code);
    // Must hold before the next line, since substr throws when the owner is shorter than the
    // prefix.
    ASSERT_TRUE(rule->Owner.starts_with(kOwnerPrefix)) << rule->Owner;
    EXPECT_TRUE(components.contains(rule->Owner.substr(kOwnerPrefix.size()))) << rule->Owner;

    // Titles are short phrases; several start with a lowercase key name ("terminal: true ...").
    ASSERT_FALSE(rule->Message.empty());
    EXPECT_FALSE(std::isspace(static_cast<unsigned char>(rule->Message.front())));
    EXPECT_FALSE(std::isspace(static_cast<unsigned char>(rule->Message.back())));
    EXPECT_NE(rule->Message.back(), '.') << rule->Message;

    // As with the title above, front() and back() need a non-empty text, so an empty one ends the
    // test here.
    ASSERT_FALSE(rule->Description.empty());
    EXPECT_FALSE(std::isspace(static_cast<unsigned char>(rule->Description.front())));
    EXPECT_FALSE(std::isspace(static_cast<unsigned char>(rule->Description.back())));
  }
}

TEST(LoaderRules, SeverityIsErrorExceptForTheListedRules) {
  // Only exceptions are listed. A loader rule whose code is missing from this map is expected to
  // be an error, so adding a warning or info rule means adding its code here.
  const std::map<std::string_view, issue::Severity> not_errors = {
      {"A0119", issue::Severity::kWarning}, {"A0127", issue::Severity::kWarning}, {"D0402", issue::Severity::kWarning},
      {"I0909", issue::Severity::kWarning}, {"I0914", issue::Severity::kWarning}, {"J1009", issue::Severity::kWarning},
      {"W2310", issue::Severity::kWarning}, {"C0302", issue::Severity::kInfo},    {"C0303", issue::Severity::kInfo},
      {"I0911", issue::Severity::kInfo}};
  for (const issue::Rule* rule : kLoaderRules) {
    const auto it = not_errors.find(rule->Code);
    const issue::Severity want = it == not_errors.end() ? issue::Severity::kError : it->second;
    EXPECT_EQ(rule->Severity, want) << rule->Code;
  }
}

TEST(Rules, EveryTemplateFillsWithArgumentsOfItsVerbs) {
  // Text variants sit outside the registries; their templates are checked here too.
  const issue::Rule* variants[] = {&ruleCatalogDuplicateSKUMore, &seedfile::ruleSeedSchemaMismatchMore};
  std::vector<const issue::Rule*> all(std::begin(variants), std::end(variants));
  for (const auto family : kFamilies) all.insert(all.end(), family.begin(), family.end());
  for (const issue::Rule* rule : all) {
    SCOPED_TRACE(rule->Code);
    // Fresh for each rule, so that a bad verb is reported against the template that holds it.
    std::string bad_verbs;
    const std::vector<printfmt::Arg> args = ArgsFor(rule->Description, bad_verbs);
    EXPECT_EQ(bad_verbs, "") << rule->Description;
    const std::string filled = printfmt::Sprintf(rule->Description, args);
    // The argument count and kinds were derived from the template itself, so a "%!" in the result
    // is treated as a verb that was not filled properly.
    EXPECT_EQ(filled.find("%!"), std::string::npos) << filled;
  }
}

TEST(LoaderRules, RaisedRulesFillTheirTemplates) {
  struct Case {
    const issue::Rule* rule;
    std::vector<printfmt::Arg> args;
    std::string want;
  };
  // The rule without arguments must come out as its own Description, unchanged by formatting. In
  // the last case the fourth argument shows up as its type, "(string)", not as its text.
  const Case cases[] = {
      {&ruleCatalogDuplicateSKU, {"beans", "b-1", 3}, R"(catalog "beans": duplicate SKU "b-1" at entry 3)"},
      {&ruleConfigTypeAbsent, {}, std::string(ruleConfigTypeAbsent.Description)},
      {&ruleCatalogFieldFunc,
       {"flavour", "pick"},
       R"(catalog field "flavour": unknown func "pick" (must be "random" or "from_catalog"))"},
      {&ruleDistributionParameterType,
       {"normal", "mean", "high", std::string("high")},
       R"(normal distribution: parameter "mean" must be a number, got high (string))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule->Code);
    // Every case gets the same path, yet no wanted text depends on it: Error() is expected to
    // return the filled template alone.
    const issue::Violation violation{*c.rule, provenance::ConfigPath::Catalog("beans"), c.args};
    EXPECT_EQ(violation.Error(), c.want);
    EXPECT_EQ(violation.Rule->Code, c.rule->Code);
  }
  // Literals, not values read back from the rules, so a changed code, severity or title fails
  // here.
  EXPECT_EQ(ruleCatalogDuplicateSKU.Code, "J1006");
  EXPECT_EQ(ruleCatalogDuplicateSKU.Severity, issue::Severity::kError);
  EXPECT_EQ(ruleCatalogDuplicateSKU.Message, "Duplicate catalog SKU");
  EXPECT_EQ(ruleConfigTypeAbsent.Code, "A0119");
}

}  // namespace
}  // namespace ot::load
