// The outline's JSON form.
#include "base/jsonrecord/record.h"
#include "manage/laboratory/content/outline.h"

namespace jr = ot::jsonrecord;
namespace cn = ot::content;

// These specialisations have to come before ToJSON, because Marshal must find them declared when
// it is instantiated there. Keys are written in tuple order, so moving an entry changes the text
// that the tests compare whole. "to" has no kOmitEmpty: an event without a target reads {"event":"
// spaced ","to":""}.
template <>
struct ot::jsonrecord::Record<cn::TransitionProjection> {
  static constexpr std::string_view kName = "content.TransitionProjection";
  static constexpr auto kFields = std::tuple{jr::Field("event", &cn::TransitionProjection::Event, jr::kOmitEmpty),
                                             jr::Field("message", &cn::TransitionProjection::Message, jr::kOmitEmpty),
                                             jr::Field("to", &cn::TransitionProjection::To)};
};
// The name is written even when empty, while a state that nothing leaves shrinks to its name, as
// in {"name":"Done"}.
template <>
struct ot::jsonrecord::Record<cn::StateProjection> {
  static constexpr std::string_view kName = "content.StateProjection";
  static constexpr auto kFields =
      std::tuple{jr::Field("name", &cn::StateProjection::Name),
                 jr::Field("transitions", &cn::StateProjection::Transitions, jr::kOmitEmpty)};
};
// Both keys are always present; KindOf returns a non-empty kind on each path.
template <>
struct ot::jsonrecord::Record<cn::FieldProjection> {
  static constexpr std::string_view kName = "content.FieldProjection";
  static constexpr auto kFields =
      std::tuple{jr::Field("name", &cn::FieldProjection::Name), jr::Field("kind", &cn::FieldProjection::Kind)};
};
// Outlines read from a text fill neither fields nor references, so those keys vanish there: a
// machine with no states becomes {"name":"Abe"}.
template <>
struct ot::jsonrecord::Record<cn::MachineProjection> {
  static constexpr std::string_view kName = "content.MachineProjection";
  static constexpr auto kFields =
      std::tuple{jr::Field("name", &cn::MachineProjection::Name),
                 jr::Field("fields", &cn::MachineProjection::Fields, jr::kOmitEmpty),
                 jr::Field("references", &cn::MachineProjection::References, jr::kOmitEmpty),
                 jr::Field("states", &cn::MachineProjection::States, jr::kOmitEmpty)};
};
// Each member may be left out, so an empty outline encodes as "{}", the same text ToJSON falls
// back to.
template <>
struct ot::jsonrecord::Record<cn::ScenarioModelUnsafe> {
  static constexpr std::string_view kName = "content.ScenarioModelUnsafe";
  static constexpr auto kFields = std::tuple{jr::Field("name", &cn::ScenarioModelUnsafe::Name, jr::kOmitEmpty),
                                             jr::Field("machines", &cn::ScenarioModelUnsafe::Machines, jr::kOmitEmpty),
                                             jr::Field("catalogs", &cn::ScenarioModelUnsafe::Catalogs, jr::kOmitEmpty)};
};

namespace ot::content {

std::string ToJSON(const ScenarioModelUnsafe& outline) {
  // Every member is a text or a list of records: encoding cannot fail; bad UTF-8 is replaced.
  Result<std::string> text = jsonrecord::Marshal(outline);
  return text ? *text : "{}";
}

}  // namespace ot::content
