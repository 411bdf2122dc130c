#include "core/engine/testgen/generator_catalogs.h"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

namespace ot::testgen {
namespace {

const std::vector<std::string>& Operators() {
  static const std::vector<std::string> kOperators = {"is", "is_not", "atLeast", "atMost"};
  return kOperators;
}

// One catalog of one to four entries, inline or in a JSON-lines file. Each entry has a text
// label: a sku on every entry, or a name (some entries lack the name, whose field then holds the
// empty text); some entries lack the int attribute "size" or the real attribute "price", which
// then read as 0, and "weight" is an int on the first entry and a real on the others, which the
// int field over it truncates toward zero.
CatalogPlan Catalog(Dice& d, int64_t index) {
  CatalogPlan c{.Name = fmt::format("cat{}", index), .Entries = d.In(1, 4)};
  const bool sku = d.Chance(50);
  const bool weight = d.Chance(30);
  bool named = false;
  bool size = false;
  bool price = false;
  std::string inline_;
  std::string lines;
  for (int64_t e = 0; e < c.Entries; ++e) {
    // By attribute, its value as YAML and JSON write it: a text quoted in JSON.
    std::vector<std::pair<std::string, std::string>> attrs;
    std::vector<std::string> json;
    auto text = [&](const std::string& name, const std::string& value) {
      attrs.push_back({name, value});
      json.push_back(fmt::format("\"{}\": \"{}\"", name, value));
      c.Labels.push_back(value);
    };
    auto number = [&](const std::string& name, const std::string& value) {
      attrs.push_back({name, value});
      json.push_back(fmt::format("\"{}\": {}", name, value));
    };
    if (sku) text("sku", fmt::format("s{}-{}", index, e));
    if (!sku || d.Chance(50)) {
      text("name", fmt::format("n{}", d.In(0, 2)));
      named = true;
    }
    if (d.Chance(75)) {
      number("size", std::to_string(d.In(-1, 5)));
      size = true;
    }
    if (d.Chance(75)) {
      number("price", FloatLiteral(d, -2, 4));
      price = true;
    }
    if (weight) number("weight", e == 0 ? std::to_string(d.In(0, 3)) : FloatLiteral(d, -2, 4));
    std::string entry;
    for (const auto& [name, value] : attrs) entry += (entry.empty() ? "" : ", ") + name + ": " + value;
    inline_ += "    - {" + entry + "}\n";
    std::string object;
    for (const std::string& member : json) object += (object.empty() ? "" : ", ") + member;
    lines += "{" + object + "}\n";
  }
  if (d.Chance(30)) {
    c.File = c.Name + ".jsonl";
    c.JSONL = lines;
    c.YAML = fmt::format("  {}: {{file: {}}}\n", c.Name, c.File);
  } else {
    c.YAML = fmt::format("  {}:\n", c.Name) + inline_;
  }
  if (sku) c.Texts.push_back("sku");
  if (named) c.Texts.push_back("name");
  if (size) c.Attributes.push_back({.Name = "size"});
  if (price) c.Attributes.push_back({.Name = "price", .Float = true});
  if (weight) c.Attributes.push_back({.Name = "weight"});
  return c;
}

// The own fields whose value may name a member of `family`: int and real fields (truncated,
// some outside the family) and the fields drawn from the family's catalog.
std::vector<std::string> SelfSources(const Shape& m, const CatalogBound& family) {
  std::vector<std::string> out;
  for (const FieldSpec& f : m.Fields) out.push_back(f.Name);
  for (const CatalogBound& p : m.Picks) {
    if (p.Catalog == family.Catalog) out.push_back(p.Name);
  }
  return out;
}

// A bracket over one of the machine's families: by an own field, and in a handler by the
// message's payload key (when handlers read payloads) or by the sender's "c0", which every
// machine has.
std::string Bracket(Dice& d, const Shape& m, int64_t msg) {
  const CatalogBound& family = d.Pick(m.Families);
  std::string source;
  if (msg >= 0 && d.Chance(50)) {
    // m0 carries the int key k0 (and, from a machine with a colour, the text k2, which names
    // the first member), m1 the real key k1.
    const std::string key = msg == 0 && d.Chance(30) ? "k2" : fmt::format("k{}", msg);
    source = m.Reads && d.Chance(50) ? "payload." + key : "sender.c0";
  } else {
    source = "self." + d.Pick(SelfSources(m, family));
  }
  return fmt::format("{}[{}]", family.Name, source);
}

}  // namespace

std::vector<CatalogPlan> DrawCatalogs(uint64_t seed) {
  Dice d(seed, 0xca7a);
  if (!d.Chance(30)) return {};
  std::vector<CatalogPlan> out;
  const int64_t n = d.In(1, 2);
  for (int64_t c = 0; c < n; ++c) out.push_back(Catalog(d, c));
  return out;
}

std::string CatalogFields(Dice& d, Shape& m, const std::vector<CatalogPlan>& catalogs) {
  if (catalogs.empty() || !d.Chance(75)) return "";
  std::string fields;
  // One or two fields drawn from a catalog: the attribute fields follow the later of two.
  const int64_t picks = d.Chance(60) ? d.In(1, 2) : 0;
  for (int64_t p = 0; p < picks; ++p) {
    const CatalogPlan& c = d.Pick(catalogs);
    m.Picks.push_back({.Name = fmt::format("pick{}", p), .Catalog = c.Name});
    fields += fmt::format("        - {{name: pick{}, func: random, source: {}}}\n", p, c.Name);
  }
  // Attribute fields, some of a catalog no field draws from, which keep their initial value.
  for (const CatalogPlan& c : catalogs) {
    for (const FieldSpec& a : c.Attributes) {
      if (!d.Chance(40)) continue;
      const std::string name = a.Name + c.Name.substr(3);
      m.Paths.push_back({.Name = name, .Float = a.Float});
      fields +=
          fmt::format("        - {{name: {}, func: from_catalog, source: {}, field: {}}}\n", name, c.Name, a.Name);
    }
  }
  // Fields of a text attribute, whose texts join the registry of the partition drawing them.
  for (const CatalogPlan& c : catalogs) {
    for (const std::string& t : c.Texts) {
      if (!d.Chance(40)) continue;
      const std::string name = t + c.Name.substr(3);
      m.CatalogTexts.push_back({name, c.Labels});
      fields += fmt::format("        - {{name: {}, func: from_catalog, source: {}, field: {}}}\n", name, c.Name, t);
    }
  }
  std::string families;
  const int64_t count = d.Chance(70) ? d.In(1, 2) : 0;
  for (int64_t f = 0; f < count; ++f) {
    const CatalogPlan& c = d.Pick(catalogs);
    m.Families.push_back({.Name = fmt::format("fam{}", f), .Catalog = c.Name, .Size = c.Entries});
    // A real initial value is truncated toward zero.
    const std::string init = d.Chance(30) ? FloatLiteral(d, -2, 4) : std::to_string(d.In(-1, 4));
    families += fmt::format("        - {{name: fam{}, family: {}, init: {}}}\n", f, c.Name, init);
  }
  std::string out;
  if (!fields.empty()) out += "      catalog:\n" + fields;
  if (!families.empty()) out += "      families:\n" + families;
  return out;
}

std::string CatalogCondition(Dice& d, const Shape& m, int64_t msg) {
  if (!m.CatalogTexts.empty() && d.Chance(20)) {
    const auto& [field, texts] = d.Pick(m.CatalogTexts);
    const char* op = d.Chance(50) ? "is" : "is_not";
    return fmt::format("{{field: {}, operator: {}, value: {}}}", field, op, d.Pick(texts));
  }
  if (m.Families.empty() || !d.Chance(35)) return "";
  const std::string bracket = Bracket(d, m, msg);
  const std::string& op = d.Pick(Operators());
  const int64_t value = d.In(-1, 5);
  return fmt::format("{{field: \"{}\", operator: {}, value: {}{}}}", bracket, op, value, AuthoredFrame(d, 15));
}

void FamilyActions(Dice& d, std::string& out, const Shape& m, int64_t msg, const std::string& indent) {
  if (m.Families.empty()) return;
  static const std::vector<std::string> kUpdates = {"set", "add", "subtract"};
  // A literal or an int expression over what the entity reads.
  auto value = [&] {
    if (!d.Chance(30)) return fmt::format("value: {}", d.In(-2, 4));
    const std::string& f = d.Pick(m.Fields).Name;
    return fmt::format("expr: \"floor({} + {})\"", f, d.In(-1, 2));
  };
  if (d.Chance(30)) {
    const std::string bracket = Bracket(d, m, msg);
    const std::string& op = d.Pick(kUpdates);
    const std::string v = value();
    out += indent +
           fmt::format("{{type: update, field: \"{}\", operator: {}, {}{}}}\n", bracket, op, v, AuthoredFrame(d, 15));
  }
  if (d.Chance(20)) {
    // Without an operator every member is added to.
    const CatalogBound& family = d.Pick(m.Families);
    const std::string op = d.Chance(25) ? "" : ", operator: " + d.Pick(kUpdates);
    const std::string v = value();
    out += indent +
           fmt::format("{{type: update, field: {}, apply: all{}, {}{}}}\n", family.Name, op, v, AuthoredFrame(d, 15));
  }
}

std::string CatalogBlock(const std::vector<CatalogPlan>& catalogs, std::map<std::string, std::string>& files) {
  if (catalogs.empty()) return "";
  std::string out = "catalog:\n";
  for (const CatalogPlan& c : catalogs) {
    out += c.YAML;
    if (!c.File.empty()) files[c.File] = c.JSONL;
  }
  return out;
}

}  // namespace ot::testgen
