/*
 * Turns the authored message groups into the model's groups and handlers, links what they refer
 * to, and refuses handler-only keys in state events. ConvertAllHandlers fills the groups of
 * machines and states already present in the config, then links the names their actions use.
 * LinkHandlers works on those attached handlers and resolves paths and payload reads, so it has to
 * run after the conversion. ValidateHandlerOnlyFields needs the authored machines alone. Problems
 * are collected and returned joined, so one run reports as many as it can.
 */
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/error_list.h"
#include "base/printfmt/printfmt.h"
#include "core/engine/compile/load/action.h"
#include "core/engine/compile/load/action_link.h"
#include "core/engine/compile/load/condition.h"
#include "core/engine/compile/load/declared_order.h"
#include "core/engine/compile/load/handler_payload.h"
#include "core/engine/compile/load/load_issues.h"
#include "core/engine/compile/load/machine_state.h"
#include "core/engine/compile/load/message_names.h"
#include "core/engine/compile/load/passes.h"
#include "core/engine/compile/load/probability_rows.h"
#include "core/engine/compile/load/reference_path.h"
#include "core/engine/compile/load/rules.h"
#include "core/engine/compile/sourcewalk/decl_order.h"
#include "core/engine/model/authoring/machine.h"
#include "core/engine/model/authoring/rewrite_marker.h"
#include "core/engine/model/config.h"
#include "core/engine/model/distribution.h"
#include "core/engine/model/machine.h"

// Accepted messages and their handlers: conversion, linking and the handler-only checks.
//
// A group names one message and the handlers that may run when it arrives, machine-wide or for
// one state. A list of groups is attached only when every group and handler in it converted, so
// a machine or state either has all its groups at a level or none.

namespace ot::load {
namespace {

using Groups = std::vector<model::MessagesAccepted>;

// How a group picks among its handlers. No word, or "first_wins", is first valid wins; a
// group's "stochastic" never stays (unlike a state's), since a message always gets handled.
Result<model::SelectorKind> ResolveDecision(const provenance::ConfigPath& at, std::string_view raw,
                                            std::string_view context, std::string_view message) {
  if (raw.empty() || raw == "first_wins") return model::SelectorKind::kFirstValidWins;
  // This has to come before the table lookup, so that the word gets the stayless kind here
  // whatever the table maps it to.
  if (raw == "stochastic") return model::SelectorKind::kStaylessProbabilistic;
  if (std::optional<model::SelectorKind> kind = model::LookupSelectorKind(raw)) return *kind;
  // The violation is wrapped with %w, so the message gains its context while the rule and path can
  // still be found in the error.
  return Fail(printfmt::Errorf("%s, message %q: %w", context, message,
                            issue::Violation{ruleInvalidDecision, at, {raw}}.AsError()));
}

// The mark sits in an action's value, and one marked action is enough. Handler names play no part,
// so an authored handler whose name looks generated is not flagged.
bool AuthoredHandlerIsSynthetic(const authoring::RawHandler& handler) {
  for (const authoring::RawAction& action : handler.actions) {
    if (authoring::MarkerOf<authoring::SyntheticUpdateReferenceHandler>(action.value) != nullptr) return true;
  }
  return false;
}

// The group must hold exactly one handler. A marked handler that shares its group with another
// leaves the group itself unflagged, though the handler keeps its own flag.
bool AuthoredGroupIsSynthetic(const authoring::RawMessagesAccepted& group) {
  return group.handlers.size() == 1 && AuthoredHandlerIsSynthetic(group.handlers[0]);
}

// Checks the group's age keys, then checks and normalises its rows; `Authored` keeps them as
// written. A failing row stays as written. The texts that name the group are made only for rows
// and problems, since most groups have neither.
model::AgeMatrix ConvertGroupRows(const authoring::RawProbabilityMatrix& raw, const model::StateMachine& machine,
                                  std::string_view context, std::string_view message, const provenance::ConfigPath& at,
                                  issue::Warnings& warnings, ErrorList& errors) {
  model::AgeMatrix matrix = AuthoredMatrix(raw);
  // The age keys are checked before the early return below, so keys written without any rows are
  // still examined.
  errors.Add(ValidateAgeKeys(at, matrix.AgeKeys,
                             [&] { return printfmt::Sprintf("%s, message %q handlers", context, message); }));
  if (matrix.Rows.empty()) return matrix;
  const std::string label = printfmt::Sprintf("%s.%s.handlers", machine.Name, message);
  const std::string row_label = printfmt::Sprintf(", message %q, handler probability row ", message);
  // Each row's site holds a pointer to this path, so it is built once outside the loop and has to
  // outlive the checks.
  const issue::LazyPath owner = at;
  for (size_t r = 0; r < matrix.Rows.size(); ++r) {
    const RowSite site{
        .Owner = &owner, .OwnPath = false, .Context = context, .Label = row_label, .Row = static_cast<int64_t>(r)};
    // The converted matrix is what gets checked and normalised. Each row is handled by itself, so
    // a bad one does not keep the later rows from being checked.
    errors.Add(CheckProbabilityRow(matrix.Rows[r], ruleHandlerRowSum, site, label, warnings));
  }
  return matrix;
}

// The handlers of one group, or every failure joined. `at` is the group's path.
Result<std::vector<model::Handler>> ConvertHandlers(std::span<const authoring::RawHandler> raw,
                                                    model::StateMachine& machine, model::Config& cfg,
                                                    std::string_view message, std::string_view context,
                                                    const provenance::ConfigPath& at, issue::Warnings& warnings) {
  // The caller has registered the same name for the group. The handlers take their index from this
  // second call, so group and handlers agree only as long as a repeated name yields the same
  // index.
  const model::MessageIdx message_idx = RegisterMessageName(cfg, message);
  std::vector<model::Handler> handlers;
  ErrorList errors;
  for (size_t i = 0; i < raw.size(); ++i) {
    const authoring::RawHandler& handler = raw[i];
    if (handler.name.empty()) {
      // Without a name the handler has no path of its own, so the violation sits at the group's
      // path and the text gives its position from 0, such as "handler[2]".
      errors.Add(issue::Violation{
          ruleEmptyName, at, {printfmt::Sprintf("%s, handler[%d]: handler", context, static_cast<int64_t>(i))}}
                     .AsError());
      continue;
    }
    const std::string handler_context = printfmt::Sprintf("%s, handler %q", context, handler.name);
    const provenance::ConfigPath path = at.Handler(handler.name);
    // Conditions and actions are both converted before either result is looked at, so a handler
    // with a fault in each reports both in one run.
    Result<std::vector<model::Condition>> conditions =
        ConvertConditions(handler.conditions, machine, cfg, /*handler=*/true, handler_context, path, warnings);
    Result<std::vector<model::Action>> actions =
        ConvertActions(handler.actions, machine, cfg, /*handler=*/true, path, warnings);
    if (!conditions.ok() || !actions.ok()) {
      // Both failures are joined first and then wrapped once, so the handler's context is written
      // a single time in front of them.
      ErrorList both;
      if (!conditions.ok()) both.Add(conditions.error());
      if (!actions.ok()) both.Add(actions.error());
      errors.Add(printfmt::Errorf("%s: %w", handler_context, both.Join().error()));
      continue;
    }
    // Handlers are added in authored order, and a skipped one always leaves an error behind. A
    // returned list therefore matches the authored list index by index.
    handlers.push_back(model::Handler{.Name = handler.name,
                                      .Conditions = std::move(*conditions),
                                      .Actions = std::move(*actions),
                                      .MessageIdx = message_idx,
                                      .Synthetic = AuthoredHandlerIsSynthetic(handler)});
  }
  if (!errors.empty()) return Fail(errors.Join().error());
  return handlers;
}

// The groups of one machine or state, or every failure joined. `at` is the owner's path and
// `context` its description ("machine %q" or "machine %q, state %q").
Result<Groups> ConvertMessagesAccepted(std::span<const authoring::RawMessagesAccepted> raw,
                                       model::StateMachine& machine, model::Config& cfg, std::string_view context,
                                       const provenance::ConfigPath& at, issue::Warnings& warnings) {
  Groups groups;
  ErrorList errors;
  for (size_t i = 0; i < raw.size(); ++i) {
    const authoring::RawMessagesAccepted& group = raw[i];
    if (group.message.empty()) {
      // A group without a message name is reported by its index at the owner's path and then
      // skipped, since its path and its message index both need the name.
      errors.Add(printfmt::Errorf("%s: %w", context,
                               issue::Violation{ruleMessageNameRequired, at, {static_cast<int64_t>(i)}}.AsError()));
      continue;
    }
    const model::MessageIdx message_idx = RegisterMessageName(cfg, group.message);
    const provenance::ConfigPath path = at.Message(group.message);

    Result<model::SelectorKind> kind = ResolveDecision(path, group.decision, context, group.message);
    // An unknown decision does not end the work on this group: its rows and handlers are still
    // converted so that their problems show up as well.
    if (!kind.ok()) errors.Add(kind.error());
    model::AgeMatrix rows =
        ConvertGroupRows(group.probabilities, machine, context, group.message, path, warnings, errors);

    // If the decision failed, the kind is only a filler value. It never reaches the config,
    // because the recorded error makes the function return a failure instead of the groups.
    model::MessagesAccepted converted{
        .Message = group.message,
        .MessageIdx = message_idx,
        .SelectorKind = kind.ok() ? *kind : model::SelectorKind{},
        .Handlers = {},
        .Probabilities = std::move(rows),
        .Synthetic = AuthoredGroupIsSynthetic(group),
    };
    Result<std::vector<model::Handler>> handlers =
        ConvertHandlers(group.handlers, machine, cfg, group.message,
                        printfmt::Sprintf("%s, message %q", context, group.message), path, warnings);
    if (handlers.ok()) {
      converted.Handlers = std::move(*handlers);
    } else {
      errors.Add(handlers.error());
    }
    // The group is added even when its handlers failed. That does no harm to the result, as one
    // recorded error discards the whole list below.
    groups.push_back(std::move(converted));
  }
  if (!errors.empty()) return Fail(errors.Join().error());
  return groups;
}

}  // namespace

// Expects the config to hold its machines and states already, with StateMachineIndex and
// StateIndex filled in. Groups that convert are attached even when others fail, so after an error
// the config may be partly filled.
Status ConvertAllHandlers(const RawMachines& machines, const sourcewalk::DeclOrder& order, model::Config& cfg,
                          issue::Warnings& warnings) {
  ErrorList errors;
  // Message names are registered as the groups are met, so this order decides the order of
  // registration as well as that of the errors. Changing it can change message indexes.
  for (const std::string& name : DeclaredOrder(order.StateMachines, SortedKeys(machines))) {
    const authoring::RawStateMachine& raw = machines.at(name);
    auto idx = cfg.StateMachineIndex.find(name);
    if (idx == cfg.StateMachineIndex.end()) continue;  // only complete machines reach this pass
    model::StateMachine& machine = cfg.StateMachines[static_cast<size_t>(idx->second)];
    const provenance::ConfigPath machine_path = provenance::ConfigPath::Machine(name);

    if (!raw.messages_accepted.empty()) {
      Result<Groups> groups = ConvertMessagesAccepted(raw.messages_accepted, machine, cfg,
                                                      printfmt::Sprintf("machine %q", name), machine_path, warnings);
      if (groups.ok()) {
        machine.MessagesAccepted = std::move(*groups);
      } else {
        errors.Add(groups.error());
      }
    }

    auto declared = order.States.find(name);
    // A machine with no recorded state order passes an empty span, so its states can still be
    // walked.
    const std::span<const std::string> declared_states = declared == order.States.end()
                                                             ? std::span<const std::string>{}
                                                             : std::span<const std::string>(declared->second);
    for (const std::string& state_name : StateOrder(raw.states, declared_states)) {
      const authoring::RawState& raw_state = raw.states.at(state_name);
      if (raw_state.messages_accepted.empty()) continue;
      // A state may be authored and yet absent from the converted machine. Its groups then have
      // nowhere to go, which is reported, and the remaining states still get their turn.
      auto state_idx = machine.StateIndex.find(state_name);
      if (state_idx == machine.StateIndex.end()) {
        errors.Add(printfmt::Errorf("messages_accepted on unknown state %q of machine %q", state_name, name));
        continue;
      }
      Result<Groups> groups = ConvertMessagesAccepted(raw_state.messages_accepted, machine, cfg,
                                                      printfmt::Sprintf("machine %q, state %q", name, state_name),
                                                      machine_path.State(state_name), warnings);
      if (groups.ok()) {
        machine.States[static_cast<size_t>(state_idx->second)].MessagesAccepted = std::move(*groups);
      } else {
        errors.Add(groups.error());
      }
    }
  }
  // The names handler actions use (states, machines, slots, collections), at the acting
  // machine's path.
  for (HandlerSite& site : HandlerSites(machines, cfg)) {
    // std::get throws if a site holds another kind of scope, so each site has to carry a
    // HandlerScope. LinkHandlers relies on the same rule.
    const model::StateMachine& machine = *std::get<calc::HandlerScope>(site.Scope).Machine;
    for (Error& e : LinkActionSlice(site.Handler->Actions, site.Raw->actions, machine, cfg, true,
                                    provenance::ConfigPath::Machine(machine.Name), site.Context)) {
      errors.Add(std::move(e));
    }
  }
  return errors.Join();
}

// Second linking step, over the handlers that ConvertAllHandlers attached. For each one it links
// the paths in conditions, then those in actions, and then checks the payload reads, so the errors
// stay grouped by handler.
Status LinkHandlers(const RawMachines& machines, model::Config& cfg, issue::Warnings& warnings) {
  ErrorList errors;
  for (HandlerSite& site : HandlerSites(machines, cfg)) {
    const model::StateMachine& machine = *std::get<calc::HandlerScope>(site.Scope).Machine;
    for (Error& e : LinkConditionPaths(site.Handler->Conditions, site.Raw->conditions, site.Scope, cfg, machine,
                                       site.Context, site.At, warnings)) {
      errors.Add(std::move(e));
    }
    for (Error& e : LinkActionPaths(site.Handler->Actions, site.Raw->actions, site.Scope, cfg, machine, site.Context,
                                    site.At, warnings)) {
      errors.Add(std::move(e));
    }
    // Takes the whole handler rather than one of its lists, so reads in conditions and in actions
    // can be judged together.
    for (Error& e : LinkHandlerPayloadReads(*site.Handler, *site.Raw, std::get<calc::HandlerScope>(site.Scope),
                                            site.Context, site.At)) {
      errors.Add(std::move(e));
    }
  }
  return errors.Join();
}

// Keys that only mean something while a message is handled, refused in state events: a payload
// condition at the condition's path, and each handler-only action key at the event's path. The
// context and path are only built for an event that has a finding.
Status ValidateHandlerOnlyFields(const RawMachines& machines) {
  ErrorList errors;
  for (const auto& [name, machine] : machines) {
    for (const auto& [state_name, state] : machine.states) {
      for (const authoring::RawEvent& event : state.events) {
        // Shared by all the checks below. With a condition index the path goes one step deeper, to
        // that condition; with nullopt it stops at the event, so an action finding does not say
        // which action it came from.
        auto refuse = [&](const issue::Rule& rule, std::optional<int> condition, std::vector<printfmt::Arg> args) {
          provenance::ConfigPath at = provenance::ConfigPath::Machine(name).State(state_name).Event(event.name);
          if (condition) at = at.Condition(*condition);
          errors.Add(printfmt::Errorf("%s: %w",
                                   printfmt::Sprintf("machine %q, state %q, event %q", name, state_name, event.name),
                                   issue::Violation{rule, std::move(at), std::move(args)}.AsError()));
        };
        for (size_t i = 0; i < event.conditions.size(); ++i) {
          // An empty string counts as the key not being written. The index passed on is the
          // condition's position from 0.
          if (!event.conditions[i].value_from_payload.empty()) {
            refuse(ruleHandlerOnlyCondition, static_cast<int>(i), {});
          }
        }
        for (const authoring::RawAction& action : event.actions) {
          // The four action checks are independent, so one action can give several findings:
          // target sender together with value_from_payload gives two. The word "sender" is matched
          // exactly.
          if (action.target == "sender") refuse(ruleHandlerOnlyAction, std::nullopt, {"target: sender", name});
          if (!action.value_from_payload.empty()) {
            refuse(ruleHandlerOnlyAction, std::nullopt, {"value_from_payload", name});
          }
          if (!action.value_from_sender.empty()) {
            refuse(ruleHandlerOnlyAction, std::nullopt, {"value_from_sender", name});
          }
          if (action.source == "sender") refuse(ruleHandlerOnlyAction, std::nullopt, {"source: sender", name});
        }
      }
    }
  }
  return errors.Join();
}

}  // namespace ot::load
