// Binding a tool's scenario slugs to the calling run: which argument members are bound, the
// schema a model sees without them, and the arguments with them filled in.
//
//   std::vector<ScopeField> fields = ScopeFieldsOf<StatusArgs>();   // at start-up, in New
//   jsonschema::Schema shown = WithoutProperties(schema, fields);
//   OT_RETURN_IF_ERROR(BindRaw("get_run_status", args, actor, ScenarioScope, fields));
//
// Everything here is pure computation over its arguments and constant tables; any number of
// tasks may bind at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agentics/tooling/caller.h"
#include "agentics/tooling/fault.h"
#include "agentics/tooling/slugs.h"
#include "base/canonjson/json.h"
#include "base/errors/error.h"
#include "base/jsonrecord/record.h"
#include "base/jsonschema/schema.h"
#include "base/printfmt/printfmt.h"

namespace ot::tooling {

// Which of a scenario's three slugs a bound member holds.
enum class Slug : int { kLab = 0, kWorkbench = 1, kScenario = 2 };

// One bound member of an argument record: its JSON name and the slug it holds.
struct ScopeField {
  std::string Name;
  tooling::Slug Holds = Slug::kLab;
};

// The slug named by a binding word ("lab", "workbench", "scenario"), or nothing.
std::optional<Slug> SlugOfTag(std::string_view word);

// The slug of `slugs` that `slug` picks; stops the program for a value outside the three.
const std::string& Of(Slug slug, const ScenarioSlugs& slugs);

// Stops the program unless `fields` binds each slug exactly once, or is empty.
std::vector<ScopeField> CheckScopeFields(std::string_view record, std::vector<ScopeField> fields,
                                         const std::vector<std::string>& words);

// The bound members of the record A, lifted from embedded records. A wrong binding word, one on
// a member that is not text, or a record that binds only some slugs or one twice stops the
// program: these are faults of the built-in tool table.
template <jsonrecord::FieldRecord A>
std::vector<ScopeField> ScopeFieldsOf() {
  std::vector<ScopeField> fields;
  std::vector<std::string> words;
  jsonrecord::ForEachField<A>([&](const jsonrecord::FieldView& field) {
    if (!field.tooling) return;
    const std::optional<Slug> slug = SlugOfTag(*field.tooling);
    if (!slug || !field.text) {
      DefinitionFault(
          printfmt::Sprintf("tooling: field %s has tooling tag %q; want lab, workbench or scenario on a string",
                            field.key, *field.tooling));
    }
    fields.push_back(ScopeField{.Name = std::string(field.key), .Holds = *slug});
    words.emplace_back(*field.tooling);
  });
  return CheckScopeFields(jsonrecord::Record<A>::kName, std::move(fields), words);
}

// The schema a model sees in a scope that binds `fields`: without those properties and
// without their names in `required` (the order of the rest kept). No fields: unchanged.
jsonschema::Schema WithoutProperties(const jsonschema::Schema& schema, const std::vector<ScopeField>& fields);

// Binds a model's or client's arguments (a JSON object) in place: a bound member it sent is
// "<tool>: invalid arguments: unknown field \"<name>\"" (it was never shown that property);
// then each bound member is set to the run's slug (RunScenario's errors unchanged). No fields:
// nothing changes.
Status BindRaw(std::string_view tool, canonjson::Value::Object& arguments, const std::optional<models::Actor>& actor,
               Scope scope, const std::vector<ScopeField>& fields);

// Binds the arguments workflow code passed (the record as a JSON object): a bound member that
// is empty, or already the run's slug, becomes that slug; any other text is "<tool>: invalid
// arguments: \"<name>\" is bound to the run's scenario, not \"<text>\"". No fields: nothing
// changes.
Status BindGiven(std::string_view tool, canonjson::Value::Object& arguments, const std::optional<models::Actor>& actor,
                 Scope scope, const std::vector<ScopeField>& fields);

}  // namespace ot::tooling
