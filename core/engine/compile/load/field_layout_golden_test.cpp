// A scenario with every kind of field, compiled end to end, against a listing derived by hand
// from the layout rules: system fields first, then the declared groups in a fixed order, family
// members, history rings and the history head; int, float and dimension columns handed out in
// field order.
#include <gtest/gtest.h>

#include "base/printfmt/printfmt.h"
#include "core/engine/compile/load/compile_test_util.h"

namespace ot::load {
namespace {

// The groups are deliberately not in layout order: Trader lists families before counters, and
// Customer lists measures before dimensions. The three goods give the stock family three members,
// and the histories of 3 and 2 give two rings of different length and type.
constexpr const char* kMarket = R"(type: ostrel_scenario
name: Market
taxonomy:
  region:
    options: [north, south]
catalog:
  goods:
    - {sku: apple, price: 3, weight: 0.5}
    - {sku: pear, price: 4, weight: 0.25}
    - {sku: fig, price: 5, weight: 0.75}
environment: {type: grid2d, size: [3, 3]}
state_machines:
  Trader:
    init_state: Open
    fields:
      taxonomy: [{name: region}]
      catalog:
        - {name: favourite, func: random, source: goods}
        - {name: unit_price, func: from_catalog, source: goods, field: price}
      families: [{name: stock, family: goods, init: 5}]
      counters: [{name: deals, init: 2, history: 3}]
      dimensions: [{name: mood, init: calm}]
      measures: [{name: cash, init: 10, history: 2}]
      timestamp: [{name: opened, on: create}, {name: closed, on: enter, state: Closed}]
      locations: [{name: stall, tracked: true}]
    states:
      Open: {}
      Closed: {}
  Customer:
    init_state: Browsing
    fields:
      measures: [{name: budget, init: 2.5}]
      dimensions: [{name: mood, init: calm}, {name: tier, init: 3}]
    states:
      Browsing: {}
)";

// The letter names the column a value is stored in. The switch has no default, so a compiler that
// warns about unhandled enumerators can point out a new type; the final return covers a value
// outside the enumeration.
char GroupLetter(model::ValueTypeEnum type) {
  switch (type) {
    case model::ValueTypeEnum::kInt:
      return 'i';
    case model::ValueTypeEnum::kFloat:
      return 'f';
    case model::ValueTypeEnum::kDimension:
      return 'd';
    case model::ValueTypeEnum::kAbsent:
      return '-';
  }
  return '?';
}

// One line per field (index, name, category, column, func, static initial value, flags), then
// the machine's counts, system indices, families, rings and timestamp bindings.
std::string Listing(const model::StateMachine& m) {
  std::string out = "machine " + m.Name + "\n";
  for (size_t i = 0; i < m.Fields.size(); ++i) {
    const model::Field& f = m.Fields[i];
    // The mapping is read at the field's own index, and at() throws if there is no entry for it.
    // The slot's index counts within one column, so d0, f0 and i0 can all exist in one machine.
    const model::FieldSlot& slot = m.FieldMapping.at(i);
    std::string init;
    // A field has a separate initial value for each type, and the one that goes with its value
    // type is printed. %g drops trailing zeros, so a cash of 10.0 appears as 10.
    switch (f.ValueType) {
      case model::ValueTypeEnum::kInt:
        init = std::to_string(f.InitInt);
        break;
      case model::ValueTypeEnum::kFloat:
        init = printfmt::Sprintf("%g", f.InitFloat);
        break;
      case model::ValueTypeEnum::kDimension:
        init = "dim" + std::to_string(f.InitDim);
        break;
      case model::ValueTypeEnum::kAbsent:
        init = "none";
        break;
    }
    out += printfmt::Sprintf("%2d %-10s %-9s %c%d func=%s init=%s", static_cast<int>(i), f.Name, f.Category,
                          GroupLetter(slot.ValueType), static_cast<int>(slot.SliceIndex), f.Func, init);
    // These parts are printed only when set, so their absence from an expected line is checked as
    // well. deals@h0, for example, shows no history and no system flag.
    if (!f.TaxonomyName.empty()) out += " taxonomy=" + f.TaxonomyName;
    if (!f.CatalogName.empty()) out += " catalog=" + f.CatalogName;
    if (!f.CatalogAttr.empty()) out += " attr=" + f.CatalogAttr;
    if (f.History != 0) out += " history=" + std::to_string(f.History);
    if (f.IsSystem) out += " system";
    if (f.IsFamily) out += " family";
    if (f.IsTimestamp) out += " timestamp";
    if (f.Tracked) out += " tracked";
    out += "\n";
  }
  out += printfmt::Sprintf("counts int=%d float=%d dim=%d\n", m.IntCount, m.FloatCount, m.DimensionCount);
  out += printfmt::Sprintf("system age=%d turn=%d head=%d\n", m.AgeIdx, m.TurnIdx, m.HistoryHeadIdx);
  for (const model::FieldFamily& family : m.Families) {
    out += printfmt::Sprintf("family %s catalog=%s base=%d size=%d\n", family.Name, family.CatalogName, family.BaseIdx,
                          family.Size);
  }
  // src is the field whose past values are kept, base the first slot of its ring and k the number
  // of slots. src=6 base=15 k=3 means deals is kept in fields 15 to 17.
  for (const model::HistorySpec& ring : m.Histories) {
    out +=
        printfmt::Sprintf("ring src=%d base=%d k=%d %c\n", ring.SrcIdx, ring.BaseIdx, ring.K, GroupLetter(ring.ValueType));
  }
  for (model::FieldIdx idx : m.CreateTimestampFields) out += printfmt::Sprintf("stamp create %d\n", idx);
  for (const auto& state : m.States) {
    for (model::FieldIdx idx : state.EnterTimestampFields)
      out += printfmt::Sprintf("stamp enter %s %d\n", state.Name, idx);
  }
  return out;
}

TEST(FieldLayout, EveryFieldKindLandsInItsColumnAsDerivedByHand) {
  LoadResult r = testing::Compile(kMarket);
  ASSERT_TRUE(r.Issues.empty()) << issue::Join(r.Issues);
  ASSERT_FALSE(r.Holes);
  const model::Config& cfg = *r.Config;
  // Both machines are read by position below. They stand in the order written, Trader before
  // Customer, not sorted by name.
  ASSERT_EQ(cfg.StateMachines.size(), 2u);

  // Field indices run on across the groups: stock takes 12 to 14, the ring of deals 15 to 17, the
  // ring of cash 18 and 19, and the head 20. Column numbers advance by type, so opened is i7
  // straight after deals at i6, with mood at d0 and cash at f0 between them. The int column ends
  // at i16, hence int=17. Ring slots start with their source's init, 2 for deals and 10 for cash,
  // and stall, which has no init, holds the lowest signed 64-bit integer.
  EXPECT_EQ(Listing(cfg.StateMachines[0]), R"(machine Trader
 0 ID         system    i0 func= init=0 system
 1 TurnNumber system    i1 func= init=0 system
 2 Age        system    i2 func= init=0 system
 3 region     taxonomy  i3 func=random init=-1 taxonomy=region
 4 favourite  catalog   i4 func=random init=0 catalog=goods
 5 unit_price catalog   i5 func=from_catalog init=0 catalog=goods attr=price
 6 deals      counter   i6 func= init=2 history=3
 7 mood       dimension d0 func= init=dim1
 8 cash       measure   f0 func= init=10 history=2
 9 opened     timestamp i7 func= init=-1 timestamp
10 closed     timestamp i8 func= init=-1 timestamp
11 stall      location  i9 func= init=-9223372036854775808 tracked
12 stock[0]             i10 func= init=5 family
13 stock[1]             i11 func= init=5 family
14 stock[2]             i12 func= init=5 family
15 deals@h0             i13 func= init=2
16 deals@h1             i14 func= init=2
17 deals@h2             i15 func= init=2
18 cash@h0              f1 func= init=10
19 cash@h1              f2 func= init=10
20 HistoryHead           i16 func= init=0 system
counts int=17 float=3 dim=1
system age=2 turn=1 head=20
family stock catalog=goods base=12 size=3
ring src=6 base=15 k=3 i
ring src=8 base=18 k=2 f
stamp create 9
stamp enter Closed 10
)");

  // No field here has a history, so there are no rings and no HistoryHead field, and head is -1.
  // Column numbers start again from 0 for this machine, but dimension values do not: mood is dim1,
  // as in Trader, because both say calm.
  EXPECT_EQ(Listing(cfg.StateMachines[1]), R"(machine Customer
 0 ID         system    i0 func= init=0 system
 1 TurnNumber system    i1 func= init=0 system
 2 Age        system    i2 func= init=0 system
 3 mood       dimension d0 func= init=dim1
 4 tier       dimension d1 func= init=dim2
 5 budget     measure   f0 func= init=2.5
counts int=3 float=1 dim=2
system age=2 turn=1 head=-1
)");

  // Dimension values are interned once across machines, the empty text first.
  ASSERT_NE(cfg.Dimensions, nullptr);
  // The position in this list is the number printed after dim above. The tier was written as the
  // number 3 and is stored as the text "3", at position 2.
  EXPECT_EQ(std::vector<std::string>(cfg.Dimensions->Values().begin(), cfg.Dimensions->Values().end()),
            (std::vector<std::string>{"", "calm", "3"}));
  // The family keeps its authored init; the field index names every field by name.
  const model::StateMachine& trader = cfg.StateMachines[0];
  // FamilyIndex gives a position in Families, not a field index: stock is family 0, while its
  // members start at field 12, so stock[2] is field 12 + 2 = 14.
  EXPECT_EQ(trader.FamilyIndex.at("stock"), 0);
  EXPECT_EQ(trader.FieldIndex.at("stock[2]"), 14);
  EXPECT_EQ(trader.FieldIndex.at("ID"), 0);
  // Equal sizes mean that no two fields share a name, with family members, ring slots and system
  // fields counted too.
  EXPECT_EQ(trader.FieldIndex.size(), trader.Fields.size());
}

}  // namespace
}  // namespace ot::load
