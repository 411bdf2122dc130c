// The shared pieces of workflows made of one model call with a fixed instruction: decoding and
// checking the run input, building the call's prompt, and taking one member out of the reply.
//
//   OT_ASSIGN_OR_RETURN(State s, DecodeSingleCall<State>("document-types", raw, "an entity",
//                                                        [](const State& s) { return s.Entity; }));
//   provider::Prompt p = InstructedTurn(set, "ot-document-types", turn);
//   auto [suggestions, ok] = ReplyField<std::vector<DocType>>(result, "suggestions");
//
// Stateless; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "agentics/prompts/prompts.h"
#include "agentics/workflows/provider/message.h"
#include "agentics/workflows/provider/prompt.h"
#include "base/jsonrecord/record.h"
#include "base/printfmt/printfmt.h"
#include "base/text/trim.h"

namespace ot::graphs {

// The instruction as one cacheable system block and the turn as the only segment, no history.
provider::Prompt InstructedTurn(const prompts::Set& selected, std::string_view instruction,
                                const provider::Segment& turn);

// The run input read into a fresh S (members S does not declare are ignored); fails when the
// text `required` picks out of it is blank. `named` carries its article ("an entity").
template <class S, class F>
Result<S> DecodeSingleCall(std::string_view graph, std::string_view raw, std::string_view named, F required) {
  S state{};
  if (Status read = jsonrecord::Unmarshal(raw, state); !read.ok()) {
    return Fail(printfmt::Errorf("decoding %s input: %w", graph, read.error()));
  }
  if (text::TrimUnicodeSpace(required(state)).empty()) {
    return Fail(printfmt::Errorf("decoding %s input: %s is required", graph, named));
  }
  return state;
}

// The reply's member `key` read into a T, and whether that reading succeeded; a reply that is
// not a JSON object, or lacks the member, gives false.
template <class T>
std::pair<T, bool> ReplyField(const provider::Result& result, std::string_view key) {
  Result<canonjson::Value> parsed = jsonrecord::Parse(result.JSON);
  if (!parsed.ok()) return {T{}, false};
  const auto* object = std::get_if<canonjson::Value::Object>(&parsed->V);
  if (object == nullptr) return {T{}, false};
  auto member = object->find(std::string(key));
  if (member == object->end()) return {T{}, false};
  T value{};
  if (!jsonrecord::FromValue(member->second, value).ok()) return {T{}, false};
  return {std::move(value), true};
}

}  // namespace ot::graphs
