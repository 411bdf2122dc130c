#include "core/engine/compile/load/rules.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/gofmt/gofmt.h"
#include "core/engine/issue/rule.h"

namespace ot::load {
namespace {

const std::string kOwnerPrefix = "ot.core.internal.engine.";

// Arguments that fill a template: one per verb, of the kind the verb expects.
std::vector<gofmt::Arg> ArgsFor(const std::string& tmpl, std::string& bad_verbs) {
  std::vector<gofmt::Arg> args;
  for (size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] != '%') continue;
    if (i + 1 == tmpl.size()) {
      bad_verbs += "% at end;";
      break;
    }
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
        bad_verbs += std::string("%") + verb + ";";
    }
  }
  return args;
}

TEST(LoaderRules, CodesAreUniqueOrderedAndWellFormed) {
  const auto& rules = LoaderRules();
  ASSERT_EQ(rules.size(), 201u);
  std::set<std::string> codes;
  std::string previous;
  for (const issue::Rule* rule : rules) {
    ASSERT_NE(rule, nullptr);
    const std::string& code = rule->Code;
    SCOPED_TRACE(code);
    EXPECT_TRUE(codes.insert(code).second) << "duplicate code";
    EXPECT_LT(previous, code) << "codes are listed in ascending order";
    previous = code;

    ASSERT_EQ(code.size(), 5u);
    ASSERT_TRUE(std::isupper(static_cast<unsigned char>(code[0])));
    for (size_t i = 1; i < 5; ++i) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(code[i])));
    const int place = code[0] - 'A' + 1;
    EXPECT_EQ((code[1] - '0') * 10 + (code[2] - '0'), place) << "first two digits give the letter's place";

    EXPECT_EQ(rule->Category.Key, code.substr(0, 1));
    bool known_category = false;
    for (const issue::RuleCategory* category : issue::Categories()) {
      if (*category == rule->Category) known_category = true;
    }
    EXPECT_TRUE(known_category) << rule->Category.Key << " " << rule->Category.Name;
  }
}

TEST(LoaderRules, OwnersTitlesAndTemplatesArePresent) {
  const std::set<std::string> components = {
      "compile.load",          "runtime",       "runtime.calculations", "runtime.collections",
      "runtime.distributions", "runtime.eval",  "runtime.fsm",          "runtime.history",
      "runtime.messaging",     "runtime.scheduling", "runtime.spawning", "runtime.taxonomy",
      "runtime.timestamps",    "calc"};
  for (const issue::Rule* rule : LoaderRules()) {
    SCOPED_TRACE(rule->Code);
    ASSERT_TRUE(rule->Owner.starts_with(kOwnerPrefix)) << rule->Owner;
    EXPECT_TRUE(components.contains(rule->Owner.substr(kOwnerPrefix.size()))) << rule->Owner;

    // Titles are short phrases; several start with a lowercase key name ("terminal: true ...").
    ASSERT_FALSE(rule->Message.empty());
    EXPECT_FALSE(std::isspace(static_cast<unsigned char>(rule->Message.front())));
    EXPECT_FALSE(std::isspace(static_cast<unsigned char>(rule->Message.back())));
    EXPECT_NE(rule->Message.back(), '.') << rule->Message;

    ASSERT_FALSE(rule->Description.empty());
    EXPECT_FALSE(std::isspace(static_cast<unsigned char>(rule->Description.front())));
    EXPECT_FALSE(std::isspace(static_cast<unsigned char>(rule->Description.back())));
  }
}

TEST(LoaderRules, SeverityIsErrorExceptForTheListedRules) {
  const std::map<std::string, issue::Severity> not_errors = {
      {"A0119", issue::Severity::kWarning}, {"A0127", issue::Severity::kWarning},
      {"D0402", issue::Severity::kWarning}, {"I0909", issue::Severity::kWarning},
      {"I0914", issue::Severity::kWarning}, {"J1009", issue::Severity::kWarning},
      {"W2310", issue::Severity::kWarning}, {"C0302", issue::Severity::kInfo},
      {"C0303", issue::Severity::kInfo},    {"I0911", issue::Severity::kInfo}};
  std::map<issue::Severity, int> counts;
  for (const issue::Rule* rule : LoaderRules()) {
    const auto it = not_errors.find(rule->Code);
    const issue::Severity want = it == not_errors.end() ? issue::Severity::kError : it->second;
    EXPECT_EQ(rule->Severity, want) << rule->Code;
    ++counts[rule->Severity];
  }
  EXPECT_EQ(counts[issue::Severity::kError], 191);
  EXPECT_EQ(counts[issue::Severity::kWarning], 7);
  EXPECT_EQ(counts[issue::Severity::kInfo], 3);
}

TEST(LoaderRules, RulesPerCategory) {
  const std::map<std::string, int> want = {
      {"A", 32}, {"C", 11}, {"D", 13}, {"E", 19}, {"F", 19}, {"G", 35}, {"H", 7},
      {"I", 11}, {"J", 18}, {"K", 7},  {"N", 3},  {"P", 1},  {"Q", 16}, {"W", 9}};
  std::map<std::string, int> got;
  for (const issue::Rule* rule : LoaderRules()) ++got[rule->Category.Key];
  EXPECT_EQ(got, want);
}

TEST(LoaderRules, EveryTemplateFillsWithArgumentsOfItsVerbs) {
  for (const issue::Rule* rule : LoaderRules()) {
    SCOPED_TRACE(rule->Code);
    std::string bad_verbs;
    const std::vector<gofmt::Arg> args = ArgsFor(rule->Description, bad_verbs);
    EXPECT_EQ(bad_verbs, "") << rule->Description;
    const std::string filled = gofmt::Sprintf(rule->Description, args);
    EXPECT_EQ(filled.find("%!"), std::string::npos) << filled;
  }
}

TEST(LoaderRules, RaisedRulesFillTheirTemplates) {
  struct Case {
    const issue::Rule* rule;
    std::vector<gofmt::Arg> args;
    std::string want;
  };
  const Case cases[] = {
      {&ruleCatalogDuplicateSKU, {"beans", "b-1", 3}, R"(catalog "beans": duplicate SKU "b-1" at entry 3)"},
      {&ruleConfigTypeAbsent, {}, ruleConfigTypeAbsent.Description},
      {&ruleCatalogFieldFunc,
       {"flavour", "pick"},
       R"(catalog field "flavour": unknown func "pick" (must be "random" or "from_catalog"))"},
      {&ruleDistributionParameterType,
       {"normal", "mean", "high", std::string("high")},
       R"(normal distribution: parameter "mean" must be a number, got high (string))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule->Code);
    const issue::Violation violation{*c.rule, provenance::ConfigPath::Catalog("beans"), c.args};
    EXPECT_EQ(violation.Error(), c.want);
    EXPECT_EQ(violation.Rule.Code, c.rule->Code);
  }
  EXPECT_EQ(ruleCatalogDuplicateSKU.Code, "J1006");
  EXPECT_EQ(ruleCatalogDuplicateSKU.Severity, issue::Severity::kError);
  EXPECT_EQ(ruleCatalogDuplicateSKU.Message, "Duplicate catalog SKU");
  EXPECT_EQ(ruleConfigTypeAbsent.Code, "A0119");
}

}  // namespace
}  // namespace ot::load
