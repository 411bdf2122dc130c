/*
 * Resolves what the conditions and actions of message handlers read from the sending entity.
 * LinkSenderReads first collects the sending machines of each message, then walks the groups of
 * machines and states and writes into brackets and actions a table with one field index per
 * machine. ResolveSenderField does this for both kinds of field read and takes the rule to apply
 * as a callback, while sender references are only checked. Errors are joined, so one run reports
 * each failing sender. The actions' message positions must be in place beforehand, since the
 * senders are derived from them.
 */
#include "core/engine/compile/load/message_sender.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/errors/error_list.h"
#include "base/printfmt/printfmt.h"
#include "core/engine/compile/load/passes.h"
#include "core/engine/compile/load/reference_path.h"
#include "core/engine/compile/load/rules.h"
#include "core/engine/compile/load/value_kind.h"
#include "core/engine/model/authoring/machine.h"

namespace ot::load {
namespace {

using Senders = std::vector<model::MachineIdx>;
// What a sender's field must be, given the sender, the field's index (-1 when absent) and its
// value type (absent when the field is).
using SenderCheck =
    std::function<Status(const model::StateMachine& sender, model::FieldIdx field, model::ValueTypeEnum type)>;

Error Violation(const issue::Rule& rule, const provenance::ConfigPath& at, std::vector<printfmt::Arg> args) {
  return issue::Violation{rule, at, std::move(args)}.AsError();
}

// The field `name` on every sender: the table of its index by machine (-1 for a machine that
// sends nothing, or whose check failed), and the checks' errors joined.
std::pair<model::SenderFieldIdx, Status> ResolveSenderField(const model::Config& cfg, const std::string& name,
                                                            const Senders& senders, const SenderCheck& check) {
  // One entry for each machine of the config, not for each sender, so a machine index subscripts
  // it directly.
  model::SenderFieldIdx table(cfg.StateMachines.size(), -1);
  ErrorList errors;
  for (model::MachineIdx m : senders) {
    const model::StateMachine& sender = cfg.StateMachines[static_cast<size_t>(m)];
    const model::FieldIdx field = model::ResolveField(sender, name);
    // A missing field has index -1, which must not subscript Fields. The check sees kAbsent
    // instead.
    const model::ValueTypeEnum type =
        field < 0 ? model::ValueTypeEnum::kAbsent : sender.Fields[static_cast<size_t>(field)].ValueType;
    // The check also runs for a missing field, so each caller reports that case with its own rule.
    Status checked = check(sender, field, type);
    if (!checked.ok()) {
      errors.Add(checked);
      // The entry stays -1 even when the field exists but has the wrong type, so a refused field
      // does not end up in the table.
      continue;
    }
    table[static_cast<size_t>(m)] = field;
  }
  return {std::move(table), errors.Join()};
}

// The sender-indexed brackets of a handler: its conditions' first, then its actions'.
std::vector<model::BracketExpr*> HandlerSenderBrackets(model::Handler& handler) {
  // Holds pointers into the handler itself, through which the tables are written later. Conditions
  // and Actions must not grow or shrink while these are in use.
  std::vector<model::BracketExpr*> out;
  for (model::Condition& condition : handler.Conditions) {
    auto* read = std::get_if<model::BracketRead>(&condition.Operand);
    if (read != nullptr && read->Bracket.Source == model::BracketSource::kFromSender) out.push_back(&read->Bracket);
  }
  for (model::Action& action : handler.Actions) {
    if (action.Bracket && action.Bracket->Source == model::BracketSource::kFromSender) out.push_back(&*action.Bracket);
  }
  return out;
}

// `family[sender.<field>]`: the field must be an int on every sender, from no catalog or from
// the family's own.
Status ResolveSenderBracket(const model::Config& cfg, const model::StateMachine& machine, model::BracketExpr& bracket,
                            const Senders& senders, const provenance::ConfigPath& at) {
  // The bracket is matched to its family by base index. The name serves only the texts of the
  // violations and stays empty when no family matches.
  std::string family;
  for (const model::FieldFamily& f : machine.Families) {
    if (f.BaseIdx == bracket.FamilyBaseIdx) {
      family = f.Name;
      break;
    }
  }
  const std::string text = printfmt::Sprintf("%s[%s]", family, "sender." + bracket.SourceKey);
  const std::string& key = bracket.SourceKey;
  const std::string& catalog = bracket.CatalogName;
  auto [table, err] = ResolveSenderField(
      cfg, key, senders,
      [&](const model::StateMachine& sender, model::FieldIdx field, model::ValueTypeEnum type) -> Status {
        // Existence comes first: a missing field would otherwise be reported as one of the wrong
        // type.
        if (field < 0) return Violation(ruleSenderBracketFieldNotFound, at, {text, sender.Name, key});
        if (type != model::ValueTypeEnum::kInt)
          return Violation(ruleSenderBracketFieldNotInt, at, {text, key, sender.Name});
        const std::string& source_catalog = sender.Fields[static_cast<size_t>(field)].CatalogName;
        // An int without a catalog may index any family, but a position in one catalog means
        // nothing in another: a pick from tools cannot index stock, whose catalog is goods.
        if (!source_catalog.empty() && source_catalog != catalog) {
          return Violation(ruleBracketCatalogMismatch, at, {text, key, source_catalog, family, catalog});
        }
        return {};
      });
  // Stored even when err holds failures, so the senders that passed keep their entries.
  bracket.SenderSourceIdx = std::move(table);
  return err;
}

// `value_from_sender: <field>`: the field must exist on every sender and, when the action writes
// a typed destination, be of its kind or an int into a float. Unlike a payload value, a taxonomy
// value, an int and a catalog reference do not stand in for one another here.
Status ResolveValueFromSender(const model::Config& cfg, const model::StateMachine& machine, model::Action& action,
                              const std::string& name, const Senders& senders, const provenance::ConfigPath& at) {
  // Worked out once, because the destination depends on the action and the acting machine and not
  // on the sender.
  const MessageValueTarget dest = MessageValueTargetOf(cfg, machine, action);
  auto [table, err] = ResolveSenderField(
      cfg, name, senders,
      [&](const model::StateMachine& sender, model::FieldIdx field, model::ValueTypeEnum) -> Status {
        if (field < 0) return Violation(ruleSenderFieldNotFound, at, {name, sender.Name});
        // Without a typed destination there is nothing to compare, so it is enough that the field
        // exists.
        if (!dest.Typed) return {};
        const ValueKind kind = FieldValueKind(sender.Fields[static_cast<size_t>(field)]);
        // The widening goes one way: an int field may fill a float, while a float into an int is
        // refused as a different kind.
        if (kind == dest.Kind || (kind.Base == ValueKindBase::kInt && dest.Kind.Base == ValueKindBase::kFloat)) {
          return {};
        }
        return Violation(ruleMessageValueTypeMismatch, at,
                         {"value_from_sender field", name, String(kind), printfmt::Sprintf("on sender %q", sender.Name),
                          dest.Description, String(dest.Kind), dest.Owner});
      });
  // When the action's value is of another alternative, the table is dropped and only the findings
  // remain.
  if (auto* read = std::get_if<model::SenderRead>(&action.Value)) read->Fields = std::move(table);
  return err;
}

// `set_reference` with `source: sender`: every sender must be the machine the slot holds. The
// slot is the acting machine's, or, for a target path ending at a slot, the reached machine's.
Status CheckSenderReferenceType(const model::Config& cfg, const model::StateMachine& machine,
                                const model::Action& action, const Senders& senders, const provenance::ConfigPath& at) {
  const model::StateMachine* owner = &machine;
  // For self.boss.peer on D the path ends on A, so ReferenceIdx counts A's slots. Reading it
  // against D would check the wrong slot.
  if (action.Path && action.Path->IsRefTarget() && !action.Path->Hops.empty()) {
    const auto reached = static_cast<size_t>(action.Path->EndMachine());
    if (reached >= cfg.StateMachines.size()) return {};
    owner = &cfg.StateMachines[reached];
  }
  // An index out of range leaves no slot to compare with, so no finding is given here. The guards
  // on the reached machine and on the slot's entity act the same way.
  if (action.ReferenceIdx < 0 || static_cast<size_t>(action.ReferenceIdx) >= owner->ReferenceSlots.size()) return {};
  const model::ReferenceSlot& slot = owner->ReferenceSlots[static_cast<size_t>(action.ReferenceIdx)];
  if (slot.EntityIdx < 0 || static_cast<size_t>(slot.EntityIdx) >= cfg.StateMachines.size()) return {};
  const std::string& target = cfg.StateMachines[static_cast<size_t>(slot.EntityIdx)].Name;
  ErrorList errors;
  for (model::MachineIdx m : senders) {
    if (m == slot.EntityIdx) continue;
    errors.Add(
        Violation(ruleSenderTypeMismatch, at, {cfg.StateMachines[static_cast<size_t>(m)].Name, slot.Name, target}));
  }
  return errors.Join();
}

// Brackets are linked before values and references, which fixes the order of findings within a
// handler. raw may be null: value_from_sender then goes unseen, but brackets and sender references
// are still handled.
Status LinkHandlerSenderReads(const model::Config& cfg, const model::StateMachine& machine, model::Handler& handler,
                              const authoring::RawHandler* raw, const Senders& senders,
                              const provenance::ConfigPath& at) {
  ErrorList errors;
  for (model::BracketExpr* bracket : HandlerSenderBrackets(handler)) {
    errors.Add(ResolveSenderBracket(cfg, machine, *bracket, senders, at));
  }
  for (size_t i = 0; i < handler.Actions.size(); ++i) {
    model::Action& action = handler.Actions[i];
    // Authored and compiled actions are paired by position, so compilation must keep their order.
    // An action past the end of the authored list has no partner.
    const authoring::RawAction* authored = raw != nullptr && i < raw->actions.size() ? &raw->actions[i] : nullptr;
    if (authored != nullptr && !authored->value_from_sender.empty()) {
      errors.Add(ResolveValueFromSender(cfg, machine, action, authored->value_from_sender, senders, at));
    } else if (action.Type == model::ActionType::kSetReference &&
               std::holds_alternative<model::Sender>(action.RefSource)) {
      errors.Add(CheckSenderReferenceType(cfg, machine, action, senders, at));
    }
  }
  return errors.Join();
}

void AddSenders(const std::vector<model::Action>& actions, model::MachineIdx machine,
                std::map<model::MessageIdx, Senders>& out) {
  for (const model::Action& action : actions) {
    const bool emits = action.Type == model::ActionType::kEmitMessage || action.Type == model::ActionType::kForEach;
    // A negative position is no message. Without this test it would become a key of out and
    // collect machines.
    if (!emits || action.MessageIdx < 0) continue;
    Senders& senders = out[action.MessageIdx];
    // Machines are visited in ascending order, so a repeat can only be the last entry.
    if (senders.empty() || senders.back() != machine) senders.push_back(machine);
  }
}

// Handlers send too: one that answers m by emitting m makes its own machine a sender of m.
void AddGroupSenders(const std::vector<model::MessagesAccepted>& groups, model::MachineIdx machine,
                     std::map<model::MessageIdx, Senders>& out) {
  for (const model::MessagesAccepted& group : groups) {
    for (const model::Handler& handler : group.Handlers) AddSenders(handler.Actions, machine, out);
  }
}

// True at the first group found, even one with no handlers. It spares a config without groups the
// building of handler sites.
bool HasHandlers(const model::Config& cfg) {
  for (const model::StateMachine& machine : cfg.StateMachines) {
    if (!machine.MessagesAccepted.empty()) return true;
    for (const model::State& state : machine.States) {
      if (!state.MessagesAccepted.empty()) return true;
    }
  }
  return false;
}

}  // namespace

std::map<model::MessageIdx, std::vector<model::MachineIdx>> MessageSenderMachines(const model::Config& cfg) {
  std::map<model::MessageIdx, Senders> out;
  // Finishing one machine before the next, in index order, is what lets AddSenders drop repeats by
  // looking at the last entry alone.
  for (size_t m = 0; m < cfg.StateMachines.size(); ++m) {
    const model::StateMachine& machine = cfg.StateMachines[m];
    const auto idx = static_cast<model::MachineIdx>(m);
    AddGroupSenders(machine.MessagesAccepted, idx, out);
    for (const model::State& state : machine.States) {
      for (const model::Event& event : state.Events) AddSenders(event.Actions, idx, out);
      AddGroupSenders(state.MessagesAccepted, idx, out);
    }
  }
  return out;
}

Status LinkSenderReads(const RawMachines& machines, model::Config& cfg) {
  // Collected over the whole config before any handler is linked, because a handler on machine 0
  // may serve messages sent by machine 3.
  const std::map<model::MessageIdx, Senders> senders = MessageSenderMachines(cfg);
  // Compiled handlers are matched to their authored forms through the handler sites; the map
  // is only looked up, never iterated.
  std::map<const model::Handler*, const authoring::RawHandler*> authored;
  if (HasHandlers(cfg)) {
    // The key is the address of the compiled handler, so groups and handlers must stay where they
    // are until the walk below is done. Linking changes them in place.
    for (const HandlerSite& site : HandlerSites(machines, cfg)) authored.emplace(site.Handler, site.Raw);
  }
  // Used for a message nobody emits: the checks then run zero times, the tables hold only -1, and
  // even a field name that exists nowhere passes.
  const Senders none;

  ErrorList errors;
  auto link_groups = [&](model::StateMachine& machine, std::vector<model::MessagesAccepted>& groups,
                         const std::string& context, const provenance::ConfigPath& at) {
    for (model::MessagesAccepted& group : groups) {
      auto found = senders.find(group.MessageIdx);
      const Senders& from = found == senders.end() ? none : found->second;
      for (model::Handler& handler : group.Handlers) {
        auto raw = authored.find(&handler);
        Status linked =
            LinkHandlerSenderReads(cfg, machine, handler, raw == authored.end() ? nullptr : raw->second, from, at);
        if (!linked.ok()) {
          // Puts the handler's context in front, as in: machine "D", message "m", handler "h". %w
          // wraps the error, so the violation's code and path remain available.
          errors.Add(
              printfmt::Errorf("%s, message %q, handler %q: %w", context, group.Message, handler.Name, linked.error()));
        }
      }
    }
  };
  for (model::StateMachine& machine : cfg.StateMachines) {
    // Most machines and states handle no message: their paths and context texts are not built.
    std::optional<provenance::ConfigPath> at;
    // Builds the path at first use and shares it between the machine and its states. Groups of a
    // state therefore report at the machine's path, and only the context text names the state.
    auto path = [&]() -> const provenance::ConfigPath& {
      if (!at) at = provenance::ConfigPath::Machine(machine.Name);
      return *at;
    };
    if (!machine.MessagesAccepted.empty()) {
      link_groups(machine, machine.MessagesAccepted, printfmt::Sprintf("machine %q", machine.Name), path());
    }
    for (model::State& state : machine.States) {
      if (state.MessagesAccepted.empty()) continue;
      link_groups(machine, state.MessagesAccepted, printfmt::Sprintf("machine %q, state %q", machine.Name, state.Name),
                  path());
    }
  }
  return errors.Join();
}

}  // namespace ot::load
