// The JSON form of display records.
#include "core/engine/render/json_record.h"
#include "core/engine/render/render.h"
#include "core/engine/render/render_json.h"

namespace ot::render {

const std::array<FieldDesc<Distribution>, 6> Describe<Distribution>::kFields{
    Field<&Distribution::Dist>("dist"),
    Field<&Distribution::Mean>("mean", Omit::kEmpty),
    Field<&Distribution::Std>("std", Omit::kEmpty),
    Field<&Distribution::Min>("min", Omit::kEmpty),
    Field<&Distribution::Max>("max", Omit::kEmpty),
    Field<&Distribution::Rate>("rate", Omit::kEmpty),
};

const std::array<FieldDesc<Predicate>, 3> Describe<Predicate>::kFields{
    Field<&Predicate::Operand>("operand"),
    Field<&Predicate::Operator>("operator"),
    Field<&Predicate::Value>("value"),
};

const std::array<FieldDesc<Rendered>, 22> Describe<Rendered>::kFields{
    Field<&Rendered::Source>("source"),
    Field<&Rendered::Value>("value", Omit::kEmpty),
    Field<&Rendered::Distribution>("distribution", Omit::kEmpty),
    Field<&Rendered::Key>("key", Omit::kEmpty),
    Field<&Rendered::Slot>("slot", Omit::kEmpty),
    Field<&Rendered::Dim>("dim", Omit::kEmpty),
    Field<&Rendered::Field>("field", Omit::kEmpty),
    Field<&Rendered::PerSender>("per_sender", Omit::kEmpty),
    Field<&Rendered::Lag>("lag", Omit::kEmpty),
    Field<&Rendered::Family>("family", Omit::kEmpty),
    Field<&Rendered::Index>("index", Omit::kEmpty),
    Field<&Rendered::Path>("path", Omit::kEmpty),
    Field<&Rendered::Raw>("raw", Omit::kEmpty),
    Field<&Rendered::Kind>("kind", Omit::kEmpty),
    Field<&Rendered::Ops>("ops", Omit::kEmpty),
    Field<&Rendered::Fallback>("fallback", Omit::kEmpty),
    Field<&Rendered::Op>("op", Omit::kEmpty),
    Field<&Rendered::Over>("over", Omit::kEmpty),
    Field<&Rendered::Collection>("collection", Omit::kEmpty),
    Field<&Rendered::Member>("member", Omit::kEmpty),
    Field<&Rendered::ChildField>("child_field", Omit::kEmpty),
    Field<&Rendered::Where>("where", Omit::kEmpty),
};

std::string ToJSON(const Rendered& rendered) { return EncodeJSON(rendered); }

}  // namespace ot::render
