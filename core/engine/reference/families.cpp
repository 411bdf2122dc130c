/*
 * Turns a bracket into a concrete field index: the source (own field, payload or sender's field)
 * gives a value, the value becomes a member number, and that number is added to the family's base.
 * A source that fails passes on its outcome, while a number outside the family gives field -1 with
 * an ok outcome, so callers must look at both.
 */
#include "core/engine/reference/families.h"

#include <cmath>
#include <optional>

namespace ot::reference {
namespace {

// The member number a value names: a real truncated toward zero (none when no 64-bit integer
// holds it), a dimension's text member 0, an integer as it is.
std::optional<int64_t> MemberNumber(const model::PayloadValue& v) {
  if (v.Kind == model::ValueTypeEnum::kFloat) {
    const double t = std::trunc(v.F);
    // Written as a negated range so that NaN, which fails both comparisons, is refused too. The
    // upper bound is exclusive because 2^63 itself does not fit.
    if (!(t >= -0x1p63 && t < 0x1p63)) return std::nullopt;
    return static_cast<int64_t>(t);
  }
  if (v.Kind == model::ValueTypeEnum::kDimension) return 0;
  return v.I;
}

}  // namespace

Member BracketMember(const model::BracketExpr& b, const model::StateMachine& m, const Entity& own, const Envelope* msg,
                     const Reach* reach) {
  model::PayloadValue v;
  switch (b.Source) {
    case model::BracketSource::kFromSelf: {
      // The own field's stored cell, by its type.
      const model::Field& f = m.Fields.at(static_cast<size_t>(b.SourceIdx));
      const Cell& c = own.Fields.at(static_cast<size_t>(b.SourceIdx));
      v = {.Kind = f.ValueType, .I = c.I, .F = c.F};
      break;
    }
    case model::BracketSource::kFromPayload: {
      const PayloadAnswer a = ReadPayload(msg, b.Payload);
      if (a.Outcome != calc::Outcome::kOK) return {.Outcome = a.Outcome};
      v = a.Value;
      break;
    }
    case model::BracketSource::kFromSender: {
      // The field depends on the sender's machine, and stays -1 without a message, which skips the
      // entity lookup.
      const model::FieldIdx field = msg != nullptr ? model::For(b.SenderSourceIdx, msg->Sender.Machine) : -1;
      const Entity* sender = field >= 0 && reach != nullptr ? EntityAt(*reach, msg->Sender) : nullptr;
      if (sender == nullptr) return {.Outcome = calc::Outcome::kUnresolvedPath};
      v = FieldValue(*reach->Cfg, msg->Sender.Machine, *sender, field, reach->Turn);
      break;
    }
  }
  const std::optional<int64_t> i = MemberNumber(v);
  // With base 7 and size 3, the value 2.9 truncates to 2 and names field 9, while 3 names none.
  if (!i || *i < 0 || *i >= b.FamilySize) return {};
  return {.Field = static_cast<model::FieldIdx>(b.FamilyBaseIdx + *i)};
}

std::vector<model::FieldIdx> FamilyMembers(const model::StateMachine& m, model::FieldIdx base) {
  for (const model::FieldFamily& family : m.Families) {
    if (family.BaseIdx != base) continue;
    std::vector<model::FieldIdx> members;
    for (int64_t i = 0; i < family.Size; ++i) members.push_back(static_cast<model::FieldIdx>(family.BaseIdx + i));
    return members;
  }
  return {};
}

}  // namespace ot::reference
