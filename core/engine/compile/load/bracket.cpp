/*
 * Splits a bracket field such as stock[self.product] into family, source prefix and key, and
 * resolves what the machine alone can settle. The checks run from left to right and the first
 * failure is returned, so a text yields at most one violation.
 */
#include "core/engine/compile/load/bracket.h"

#include <string>
#include <utility>
#include <vector>

#include "core/engine/calc/path_expr.h"
#include "core/engine/compile/load/rules.h"

namespace ot::load {

Result<model::BracketExpr> ParseBracketExpr(const provenance::ConfigPath& at, std::string_view text,
                                            const model::StateMachine& machine, bool handler, std::string_view site) {
  auto fail = [&](const issue::Rule& rule, std::vector<gofmt::Arg> args) {
    return Fail(issue::Violation{rule, at, std::move(args)}.AsError());
  };
  const size_t open = text.find('[');
  const std::string_view family_name = text.substr(0, open);
  auto family_it = machine.FamilyIndex.find(family_name);
  if (family_it == machine.FamilyIndex.end()) return fail(ruleBracketNotFamily, {text, family_name, machine.Name});
  const model::FieldFamily& family = machine.Families[static_cast<size_t>(family_it->second)];

  // `text` must end with its closing bracket, which is cut off here unread. For
  // stock[self.product], 19 characters with the bracket at 5, the length is 19 - 5 - 2 = 12,
  // giving "self.product".
  const std::string_view source = text.substr(open + 1, text.size() - open - 2);
  // Splits at the first dot; later dots stay in the key.
  const size_t dot = source.find('.');
  if (dot == std::string_view::npos) return fail(ruleBracketSourceShape, {text, source});
  const std::string_view prefix = source.substr(0, dot);
  const std::string_view key = source.substr(dot + 1);

  // SourceIdx stays -1 for payload and sender sources, which carry their key as text only.
  model::BracketExpr bracket{.FamilyBaseIdx = family.BaseIdx,
                             .FamilySize = family.Size,
                             .SourceKey = std::string(key),
                             .SourceIdx = -1,
                             .CatalogName = family.CatalogName};
  if (prefix == "self") {
    std::optional<model::FieldIdx> field = calc::FindField(machine, key);
    if (!field) return fail(ruleBracketUnknownField, {text, key, machine.Name});
    const model::Field& source_field = machine.Fields[static_cast<size_t>(*field)];
    // A field without a catalog is accepted; just a catalog that differs from the family's is
    // refused.
    if (!source_field.CatalogName.empty() && source_field.CatalogName != family.CatalogName) {
      return fail(ruleBracketCatalogMismatch, {text, key, source_field.CatalogName, family.Name, family.CatalogName});
    }
    bracket.Source = model::BracketSource::kFromSelf;
    bracket.SourceIdx = *field;
    return bracket;
  }
  if (prefix == "payload" || prefix == "sender") {
    // Outside a handler there is no message to supply a payload or a sender.
    if (!handler) return fail(ruleHandlerOnlyBracket, {text, prefix, site});
    bracket.Source = prefix == "payload" ? model::BracketSource::kFromPayload : model::BracketSource::kFromSender;
    return bracket;
  }
  return fail(ruleBracketSourcePrefix, {text, prefix});
}

}  // namespace ot::load
