// Pages of the event log read from the result dataset, filtered and ordered.
//
//   OT_ASSIGN_OR_RETURN(EventPage page,
//                       readEventSession(cfg, 0, 50, NewestFirst, {.EventName = "open"}, session));
//
// Thread-safe as the session it is given.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "core/engine/model/config.h"
#include "core/engine/model/dataset_query.h"
#include "core/engine/telemetry/entries.h"
#include "core/experiment/backend.h"
#include "core/experiment/filter_resolve.h"

namespace ot::experiment {

enum class EventOrder : int { OldestFirst = 0, NewestFirst = 1 };
inline constexpr EventOrder OldestFirst = EventOrder::OldestFirst;
inline constexpr EventOrder NewestFirst = EventOrder::NewestFirst;

// The empty text and "oldest" give OldestFirst, "newest" NewestFirst; anything else fails with
// "invalid instance filter: unknown event log order %q (want \"oldest\" or \"newest\")".
Result<EventOrder> ParseEventOrder(std::string_view text);

struct EventPage {
  std::vector<telemetry::EventLogEntry> Events{};  // empty, never absent, when nothing matches
  int64_t Total = 0;
  int64_t From = 0;
  int64_t Limit = 0;
  bool NoEventLog = false;  // the dataset has no event-log table
};

// One event-log row of the page query, by position, into an entry; a value of an unexpected
// kind or a `fields` text that is not a JSON object fails with "decoding an event log row: %w".
Result<telemetry::EventLogEntry> eventEntry(const model::Config& cfg, const std::vector<std::any>& row);

// The filters are checked before any query; a dataset without main.event_log gives an empty
// page with NoEventLog.
Result<EventPage> readEventSession(const model::Config& cfg, int64_t from, int64_t limit, EventOrder order,
                                   const EventFilters& filters, const ReadSession& session);

}  // namespace ot::experiment

namespace ot::experiment {

// The JSON object of one entry: members in the entry's order; every member from "timestamp" on
// but "entity_type", "instance_id" and "action_type" is left out when empty. Texts escape <, >
// and & and write invalid UTF-8 as U+FFFD; a float in Fields that is not finite fails.
Result<std::string> EventLogEntryJSON(const telemetry::EventLogEntry& entry);

// readEventSession with a failure inside the session read as "reading the event log: %w".
Result<EventPage> readEventPage(const ReadSession& session, const model::Config& cfg, int64_t from, int64_t limit,
                                EventOrder order, const EventFilters& filters);

}  // namespace ot::experiment
