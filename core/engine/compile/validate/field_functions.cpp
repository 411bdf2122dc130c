// Field functions that take a key of their own: func: faker renders the field's template and
// func: asset draws from its album. Each key is valid only with its function, and each
// function only on the kinds of field it can fill.
#include <unicode/uchar.h>

#include <string_view>

#include "base/text/utf8.h"
#include "core/engine/compile/validate/checks.h"
#include "core/engine/compile/validate/rules.h"
#include "core/engine/faker/faker.h"

namespace ot::validate {
namespace {

// Empty or nothing but Unicode white space.
bool Blank(std::string_view text) {
  for (size_t at = 0, length = 0; at < text.size(); at += length) {
    if (!u_isUWhiteSpace(static_cast<UChar32>(text::DecodeRuneAt(text, at, length)))) return false;
  }
  return true;
}

// The template's fault for the field's kind: a measure takes one numeric token, a dimension
// any template of scalar tokens. Only called for those two kinds.
Status TemplateFault(const model::Field& field) {
  switch (field.ValueType) {
    case model::ValueTypeEnum::kFloat:
      return faker::ValidateNumeric(field.Template);
    case model::ValueTypeEnum::kDimension:
      return faker::Validate(field.Template);
    case model::ValueTypeEnum::kInt:
    case model::ValueTypeEnum::kAbsent:
      break;
  }
  return {};
}

}  // namespace

void validateFakerTemplates(const model::Config& cfg, issue::IssueList& out) {
  for (const model::StateMachine& machine : cfg.StateMachines) {
    const provenance::ConfigPath machine_path = provenance::ConfigPath::Machine(machine.Name);
    for (const model::Field& field : machine.Fields) {
      // Built only for a report: almost every field passes.
      const auto at = [&] { return machine_path.Field(field.Name, ""); };
      if (field.Func != "faker") {
        if (!Blank(field.Template)) Report(out, ruleFakerTemplateWithoutFunc, at(), {machine.Name, field.Name});
        continue;
      }
      if (Blank(field.Template)) {
        Report(out, ruleFakerMissingTemplate, at(), {machine.Name, field.Name});
      } else if (field.ValueType != model::ValueTypeEnum::kFloat &&
                 field.ValueType != model::ValueTypeEnum::kDimension) {
        Report(out, ruleFakerWrongFieldKind, at(), {machine.Name, field.Name});
      } else if (Status fault = TemplateFault(field); !fault.ok()) {
        Report(out, ruleFakerInvalidGenerator, at(), {machine.Name, field.Name, fault.error()});
      }
    }
  }
}

void validateAssetAlbums(const model::Config& cfg, issue::IssueList& out) {
  for (const model::StateMachine& machine : cfg.StateMachines) {
    const provenance::ConfigPath machine_path = provenance::ConfigPath::Machine(machine.Name);
    for (const model::Field& field : machine.Fields) {
      // Built only for a report: almost every field passes.
      const auto at = [&] { return machine_path.Field(field.Name, ""); };
      if (field.Func != "asset") {
        if (!field.Album.empty()) Report(out, ruleAlbumWithoutAssetFunc, at(), {machine.Name, field.Name});
        continue;
      }
      if (field.ValueType != model::ValueTypeEnum::kDimension) {
        Report(out, ruleAssetWrongFieldKind, at(), {machine.Name, field.Name});
      } else if (field.Album.empty()) {
        Report(out, ruleAssetMissingAlbum, at(), {machine.Name, field.Name});
      } else if (cfg.Assets == nullptr || !cfg.Assets->contains(field.Album)) {
        // Album names are compared as written: " " names no album "" and no album "x".
        Report(out, ruleAssetUnknownAlbum, at(), {machine.Name, field.Name, field.Album});
      }
    }
  }
}

}  // namespace ot::validate
