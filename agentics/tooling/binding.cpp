/*
 * Fills the slug members of a tool's arguments from the calling run's scenario and hides those
 * members from the schema a model sees. The field list passes CheckScopeFields once, and the other
 * functions take it as given. WithoutProperties then drops the fields from the schema, while
 * BindRaw and BindGiven get the run's slugs from RunScenario and write them through Of. The two
 * differ in how they treat a member already present: BindRaw refuses it, BindGiven accepts it when
 * it agrees.
 */
#include "agentics/tooling/binding.h"

#include <array>
#include <utility>

namespace ot::tooling {
namespace {

// The binding words and the slug each names.
constexpr std::array<std::pair<std::string_view, Slug>, 3> kSlugTags{{
    {"lab", Slug::kLab},
    {"workbench", Slug::kWorkbench},
    {"scenario", Slug::kScenario},
}};

Error InvalidArguments(std::string_view tool, std::string_view detail) {
  return printfmt::Errorf("%s: %w: %s", tool, Error::From(ErrInvalidArguments), detail);
}

}  // namespace

std::optional<Slug> SlugOfTag(std::string_view word) {
  for (const auto& [tag, slug] : kSlugTags) {
    if (tag == word) return slug;
  }
  return std::nullopt;
}

// The result refers into `slugs`, so it must not be used after that object is gone.
const std::string& Of(Slug slug, const ScenarioSlugs& slugs) {
  switch (slug) {
    case Slug::kLab:
      return slugs.Lab;
    case Slug::kWorkbench:
      return slugs.Workbench;
    case Slug::kScenario:
      return slugs.Scenario;
  }
  DefinitionFault(printfmt::Sprintf("tooling: unknown slug %d", static_cast<int>(slug)));
}

std::vector<ScopeField> CheckScopeFields(std::string_view record, std::vector<ScopeField> fields,
                                         const std::vector<std::string>& words) {
  if (fields.empty()) return fields;
  std::array<int, kSlugTags.size()> held{};
  // The values of Slug, 0 to 2, serve as indexes into the counts. Fields for lab and scenario
  // alone give {1, 0, 1}, which stops the program below.
  for (const ScopeField& field : fields) ++held[static_cast<size_t>(field.Holds)];
  if (fields.size() != kSlugTags.size() || held != std::array<int, kSlugTags.size()>{1, 1, 1}) {
    printfmt::Arg::List found(words.begin(), words.end());
    DefinitionFault(printfmt::Sprintf(
        "tooling: %s's tooling tags %v name a scenario's slugs partly; want one each of lab, workbench and scenario",
        record, found));
  }
  return fields;
}

jsonschema::Schema WithoutProperties(const jsonschema::Schema& schema, const std::vector<ScopeField>& fields) {
  if (fields.empty()) return schema;
  const auto bound = [&](const std::string& name) {
    for (const ScopeField& field : fields) {
      if (field.Name == name) return true;
    }
    return false;
  };
  jsonschema::Schema shown = schema;
  std::erase_if(shown.Properties, [&](const jsonschema::Property& p) { return bound(p.Name); });
  // The names must leave Required as well, or the schema would demand a property it no longer
  // describes.
  std::erase_if(shown.Required, bound);
  return shown;
}

Status BindRaw(std::string_view tool, canonjson::Value::Object& arguments, const std::optional<models::Actor>& actor,
               Scope scope, const std::vector<ScopeField>& fields) {
  if (fields.empty()) return {};
  // All fields are checked before anything is looked up or written, so a refusal leaves the
  // arguments untouched and comes ahead of any error about the actor.
  for (const ScopeField& field : fields) {
    if (arguments.contains(field.Name))
      return InvalidArguments(tool, printfmt::Sprintf("unknown field %q", field.Name));
  }
  OT_ASSIGN_OR_RETURN(ScenarioSlugs slugs, RunScenario(actor, scope));
  for (const ScopeField& field : fields) arguments[field.Name] = canonjson::Value{Of(field.Holds, slugs)};
  return {};
}

Status BindGiven(std::string_view tool, canonjson::Value::Object& arguments, const std::optional<models::Actor>& actor,
                 Scope scope, const std::vector<ScopeField>& fields) {
  if (fields.empty()) return {};
  OT_ASSIGN_OR_RETURN(ScenarioSlugs slugs, RunScenario(actor, scope));
  for (const ScopeField& field : fields) {
    const std::string& own = Of(field.Holds, slugs);
    std::string given;
    if (auto it = arguments.find(field.Name); it != arguments.end()) {
      // A missing member, or one that is not text, counts as empty and is overwritten with the
      // run's slug.
      if (const auto* text = std::get_if<std::string>(&it->second.V)) given = *text;
    }
    // When the scope allows a run without a scenario, `own` is empty, so any text given is
    // refused.
    if (!given.empty() && given != own) {
      return InvalidArguments(tool, printfmt::Sprintf("%q is bound to the run's scenario, not %q", field.Name, given));
    }
    // Writing happens field by field, so an error on a later field leaves the earlier ones already
    // bound.
    arguments[field.Name] = canonjson::Value{own};
  }
  return {};
}

}  // namespace ot::tooling
