// Event and decision log entries for tests and benchmarks, and the record batches the writers
// make of them: the one way test code builds log batches.
//
//   auto run = SampleRun();                          // a hand-built run of two partitions
//   auto events = WriteLogs(run).events;             // its event-log batches, as a run sends them
//   auto bulk = EventBatches(20'000);                // batches of SampleEventEntry(0 .. 19,999)
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/model/entity_id.h"
#include "core/engine/model/timing.h"
#include "core/engine/telemetry/entries.h"
#include "core/engine/telemetry/memory_sink.h"
#include "core/engine/telemetry/writers.h"

namespace ot::telemetry::testing {

// Event i of a long run of one partition: turn i / 100, a cow or a sheep, and in turn a
// transition, an update with its fields, a message sent with a reference, an entity created.
inline EventLogEntry SampleEventEntry(int64_t i) {
  // The parity of i picks the machine, and i % 1000 keeps that parity, so cows get the odd numbers
  // 1 to 999 and sheep the even numbers 2 to 1000. For i = 1234 the entry is turn 12, cow 235, and
  // 1234 % 4 = 2 makes it a sent message.
  const std::string machine = i % 2 == 0 ? "Cow" : "Sheep";
  EventLogEntry e{.Turn = i / 100, .EntityType = machine, .InstanceID = model::FormatID(machine, i % 1000 + 1)};
  // Cases 0 and 2 are cows, cases 1 and 3 sheep. Because 1000 is a multiple of 4, an instance
  // repeats the same action each time it comes round: cow 1 makes the transition at i = 0, 1000,
  // 2000.
  switch (i % 4) {
    case 0:
      e.ActionType = "transition";
      e.EventName = "get_hungry";
      e.FromState = "grazing";
      e.ToState = "hungry";
      break;
    case 1:
      e.ActionType = "update";
      e.EventName = "eat";
      e.FromState = "hungry";
      e.Operator = "add";
      e.Fields = {{"Energy", i}};
      break;
    case 2:
      e.ActionType = std::string(kMessageSent);
      e.MessageName = "moo";
      // A nested object, so the fields are more than one level deep. i is even in this case, which
      // makes loudness a whole number held as a double: i = 6 gives 3.0.
      e.Fields = {{"depth", int64_t{0}},
                  {"payload", canonjson::Value::Object{{"loudness", 0.5 * static_cast<double>(i)}}}};
      e.TargetEntityType = "Herd";
      e.TargetInstanceID = model::FormatID("Herd", i % 10 + 1);
      break;
    // Remainder 3, the one case that fills ReferenceIDs. i = 7 refers to herd 8.
    default:
      e.ActionType = std::string(kEntityCreated);
      e.ToState = "grazing";
      e.Fields = {{"Energy", int64_t{10}}, {"Breed", "Angus"}};
      e.ReferenceIDs = {{"herd", model::FormatID("Herd", i % 10 + 1)}};
  }
  return e;
}

// Decision i: a step that fired an event (even i) or stayed with every candidate filtered.
inline DecisionLogEntry SampleDecisionEntry(int64_t i) {
  // This flag drives every member that depends on the result, so mask, condition results,
  // probability row, roll and outcome agree with each other. Change them together.
  const bool fired = i % 2 == 0;
  // AgeKey rounds the age down to a multiple of 10, working left to right: i = 1234 gives Age 34
  // and AgeKey 34 / 10 * 10 = 30. Its roll is 0.234, below the 1.0 that the filtered row gives
  // column 0. For odd i both conditions fail, the row is all zeros, and roll and selected column
  // stay empty.
  return DecisionLogEntry{
      .Turn = i / 100,
      .EntityType = "Cow",
      .InstanceID = model::FormatID("Cow", i % 1000 + 1),
      .State = "grazing",
      .Age = i % 50,
      .AgeKey = i % 50 / 10 * 10,
      .OriginalProbabilityRow = {0.25, 0.75},
      .ConditionMask = {fired, false},
      .ConditionResults = {{"eat", fired, fired ? "" : "Energy"}, {"sleep", false, "Tired"}},
      .ProbabilityRow = {fired ? 1.0 : 0.0, 0.0},
      .RNGRoll = fired ? std::optional<double>(static_cast<double>(i % 1000) / 1000.0) : std::nullopt,
      .SelectedColumn = fired ? std::optional<int32_t>(0) : std::nullopt,
      .SelectedEvent = fired ? "eat" : "",
      .ConditionsPassed = fired,
      .FallbackToStay = !fired,
      .Outcome = fired ? "event_fired" : "stay_all_filtered",
  };
}

// What one partition logged during a run.
struct PartitionEntries {
  // Both lists are written in the order they stand here; nothing sorts them by turn.
  std::vector<EventLogEntry> events;
  std::vector<DecisionLogEntry> decisions;
};

// A hand-built run of a herd of cows (partition 0) and a coffee shop (partition 1), with the
// scenario's timing: the shape of rows a run writes, one of each kind, plus `filler` sample
// entries in partition 0 so that its logs span more than one batch.
struct SampleRunLogs {
  model::TimingConfig timing;
  // The index in this vector is the partition number that WriteLogs passes to the writers.
  std::vector<PartitionEntries> partitions;
};
inline SampleRunLogs SampleRun(int64_t filler) {
  using Object = canonjson::Value::Object;
  // Shared by the sent and the delivered message, so both rows carry the same payload. The lambdas
  // that capture it by reference run inside `with`, while it is still alive.
  const Object payload{{"loudness", 3.5}, {"mood", "<grumpy> & hungry"}};
  auto at = [](int64_t turn, std::string machine, int64_t id, std::string action) {
    // machine is copied into EntityType, not moved, because FormatID reads it afterwards; action
    // has no second use and can be moved.
    return EventLogEntry{.Turn = turn,
                         .EntityType = machine,
                         .InstanceID = model::FormatID(machine, id),
                         .ActionType = std::move(action)};
  };
  // Takes the entry by value, lets `change` fill in the members that its action uses, and returns
  // it. Members that `change` leaves alone keep their defaults, which is how the rows get their
  // empty columns.
  auto with = [](EventLogEntry e, auto&& change) {
    change(e);
    return e;
  };
  PartitionEntries herd;
  // Nineteen entries that follow one small story: cow 1 gets hungry and moos, herd 1 handles the
  // message and splits, cow 1 joins herd 2. Adding or removing one shifts the filler rows after
  // it, and so the rows at the start of the next batch.
  herd.events = {
      with(at(0, "Cow", 1, "entity_created"),
           [](EventLogEntry& e) {
             e.ToState = "grazing";
             e.Fields = {{"Energy", int64_t{10}}, {"Breed", "Angus"}};
             // Two references in one entry, so the map column has a row with more than one pair.
             e.ReferenceIDs = {{"herd", "Herd-00000001"}, {"calf", "Cow-00000002"}};
           }),
      with(at(0, "Herd", 1, "entity_created"),
           [](EventLogEntry& e) {
             e.ToState = "forming";
             e.Fields = {{"Size", int64_t{1}}};
           }),
      with(at(1, "Cow", 1, "transition"),
           [](EventLogEntry& e) {
             e.EventName = "get_hungry";
             e.FromState = "grazing";
             e.ToState = "hungry";
           }),
      with(at(1, "Cow", 1, "update"),
           [](EventLogEntry& e) {
             e.EventName = "get_hungry";
             e.FromState = "grazing";
             e.Operator = "subtract";
             // Energy is an integer when the cow is created and a fraction here: one field name
             // can carry different number kinds in different rows.
             e.Fields = {{"Energy", 2.5}};
           }),
      with(at(1, "Cow", 1, "emit_message"),
           [](EventLogEntry& e) {
             e.EventName = "get_hungry";
             e.FromState = "grazing";
           }),
      with(at(1, "Cow", 1, std::string(kMessageSent)),
           [&](EventLogEntry& e) {
             e.MessageName = "moo";
             // Depth 0 at the sender; the delivery below records the same message at depth 1.
             e.Fields = {{"depth", int64_t{0}}, {"payload", payload}};
             e.TargetEntityType = "Herd";
             e.TargetInstanceID = "Herd-00000001";
           }),
      with(at(1, "Herd", 1, std::string(kMessageDelivered)),
           [&](EventLogEntry& e) {
             e.Fields = {{"message", "moo"}, {"depth", int64_t{1}}, {"payload", payload}};
             // For a delivery the entry belongs to the receiving herd, and the target columns name
             // the cow that sent the message.
             e.TargetEntityType = "Cow";
             e.TargetInstanceID = "Cow-00000001";
           }),
      with(at(1, "Herd", 1, std::string(kHandlerSelected)),
           [](EventLogEntry& e) {
             e.MessageName = "moo";
             e.FromState = "forming";
             // The handler's details go into the fields as there are no columns of their own for
             // them. The herd's decision at turn 1 describes the same choice: on_moo, under
             // first_valid_wins.
             e.Fields = {{"handler", "on_moo"},
                         {"handler_idx", int64_t{0}},
                         {"num_handlers", int64_t{1}},
                         {"selector_kind", "first_valid_wins"}};
           }),
      with(at(1, "Herd", 1, "update"),
           [](EventLogEntry& e) {
             // A change made by a handler names the message and leaves EventName empty, unlike the
             // cow's update above.
             e.MessageName = "moo";
             e.FromState = "forming";
             e.Operator = "add";
             e.Fields = {{"Size", int64_t{1}}};
           }),
      with(at(2, "Cow", 1, std::string(kMessageDropped)),
           [](EventLogEntry& e) {
             // The reference was unset, so there is no target to name. The no_handler drop below
             // does have one.
             e.Fields = {{"message", "moo"}, {"reason", "unset_reference"}, {"depth", int64_t{0}}};
           }),
      with(at(2, "Herd", 1, std::string(kMessageDropped)),
           [](EventLogEntry& e) {
             e.Fields = {{"message", "moo"}, {"reason", "no_handler"}, {"depth", int64_t{1}}};
             e.TargetEntityType = "Cow";
             e.TargetInstanceID = "Cow-00000001";
           }),
      with(at(2, "Herd", 1, "new_entity"),
           [](EventLogEntry& e) {
             e.EventName = "split";
             e.FromState = "forming";
             e.TargetEntityType = "Herd";
             // Herd 2 comes from this row; the set_reference and cascade entries further down rely
             // on it.
             e.TargetInstanceID = "Herd-00000002";
           }),
      with(at(2, "Herd", 1, std::string(kSpawnDropped)),
           [](EventLogEntry& e) {
             // The quotation marks in the reason have to be escaped in the JSON text. No instance
             // was created, so just the target's type is set.
             e.Fields = {{"reason", "creation failed: machine \"Herd\" is full"}};
             e.TargetEntityType = "Herd";
           }),
      with(at(2, "Cow", 1, "set_reference"),
           [](EventLogEntry& e) {
             e.EventName = "join";
             e.FromState = "hungry";
             e.Fields = {{"reference", "herd"}};
             e.TargetEntityType = "Herd";
             e.TargetInstanceID = "Herd-00000002";
           }),
      with(at(2, "Cow", 1, "move"),
           [](EventLogEntry& e) {
             e.EventName = "wander";
             e.FromState = "hungry";
             e.Operator = "set";
             e.Fields = {{"Location", "3:4"}, {"at", "3:4"}};
           }),
      with(at(3, "Herd", 2, std::string(kCascadeDepthExceeded)),
           [](EventLogEntry& e) {
             // The recipient is given by machine and row number here, not through the target
             // columns. The depth has reached the limit, 16 of 16.
             e.Fields = {{"message", "moo"},
                         {"depth", int64_t{16}},
                         {"limit", int64_t{16}},
                         {"recipient_machine", int64_t{1}},
                         {"recipient_row", int64_t{1}}};
           }),
      with(at(3, "Herd", 2, std::string(kCascadeLoop)),
           [](EventLogEntry& e) {
             // Stopped by the count of envelopes rather than by depth, which is still 3.
             e.Fields = {{"message", "moo"},
                         {"depth", int64_t{3}},
                         {"envelopes_processed", int64_t{64}},
                         {"recipient_machine", int64_t{1}},
                         {"recipient_row", int64_t{1}}};
           }),
      with(at(4, "Cow", 1, "passivate"),
           [](EventLogEntry& e) {
             // No fields at all, so the row's fields column is null.
             e.EventName = "rest";
             e.FromState = "hungry";
           }),
      // A wake clamped to 2^40 turns: its time lies beyond the timestamp range.
      with(at(int64_t{1} << 40, "Cow", 1, "set_next_wake"),
           [](EventLogEntry& e) {
             e.EventName = "sleep";
             e.FromState = "resting";
           }),
  };
  // One decision for each way a step can end. At turn 1 the cow's filtered row is {1.0, 0.0} and
  // the roll 0.125 falls in column 0, so the event fires. At turn 2 both conditions fail, which
  // leaves a row of zeros, no roll and the fallback to stay. At turn 3 both pass, but the row sums
  // to 0.75 and the roll 0.875 lies beyond it, so the cow stays with no column selected. The two
  // handler decisions carry a message name and selector kind and have no roll.
  herd.decisions = {
      {.Turn = 0,
       .EntityType = "Herd",
       .InstanceID = "Herd-00000001",
       .State = "forming",
       .Age = 0,
       .Outcome = "stay_no_event"},
      {.Turn = 1,
       .EntityType = "Cow",
       .InstanceID = "Cow-00000001",
       .State = "grazing",
       .Age = 1,
       .AgeKey = 0,
       .OriginalProbabilityRow = {0.25, 0.75},
       .ConditionMask = {true, false},
       .ConditionResults = {{"get_hungry", true, ""}, {"sleep", false, "Energy"}},
       .ProbabilityRow = {1.0, 0.0},
       .RNGRoll = 0.125,
       .SelectedColumn = 0,
       .SelectedEvent = "get_hungry",
       .ConditionsPassed = true,
       .FallbackToStay = false,
       .Outcome = "event_fired"},
      {.Turn = 1,
       .EntityType = "Herd",
       .InstanceID = "Herd-00000001",
       .State = "forming",
       .ConditionMask = {true},
       .ConditionResults = {{"on_moo", true, ""}},
       .ProbabilityRow = {1.0},
       .SelectedEvent = "on_moo",
       .ConditionsPassed = true,
       .Outcome = std::string(kHandlerSelected),
       .MessageName = "moo",
       .SelectorKind = "first_valid_wins"},
      {.Turn = 2,
       .EntityType = "Herd",
       .InstanceID = "Herd-00000001",
       .State = "splitting",
       .ConditionMask = {false},
       .ConditionResults = {{"on_moo", false, "Size"}},
       .ConditionsPassed = false,
       .Outcome = std::string(kHandlerDropped),
       .MessageName = "moo",
       .SelectorKind = "probabilistic_with_stay"},
      {.Turn = 2,
       .EntityType = "Cow",
       .InstanceID = "Cow-00000001",
       .State = "hungry",
       .Age = 0,
       .AgeKey = 0,
       .OriginalProbabilityRow = {0.5, 0.5},
       .ConditionMask = {false, false},
       .ConditionResults = {{"eat", false, "Grass"}, {"wander", false, "Energy"}},
       .ProbabilityRow = {0.0, 0.0},
       .FallbackToStay = true,
       .Outcome = "stay_all_filtered"},
      {.Turn = 3,
       .EntityType = "Cow",
       .InstanceID = "Cow-00000001",
       .State = "hungry",
       .Age = 1,
       .AgeKey = 0,
       .OriginalProbabilityRow = {0.5, 0.25},
       .ConditionMask = {true, true},
       .ConditionResults = {{"eat", true, ""}, {"wander", true, ""}},
       .ProbabilityRow = {0.5, 0.25},
       .RNGRoll = 0.875,
       .ConditionsPassed = false,
       .FallbackToStay = false,
       .Outcome = "stay"},
  };
  // With filler 8200 the herd has 19 + 8200 = 8219 events and 6 + 8200 = 8206 decisions, so each
  // log fills a batch of 8192 and leaves 27 and 14 rows. Decisions need a filler of at least 8187
  // to reach a second batch; zero adds nothing.
  for (int64_t i = 0; i < filler; ++i) {
    EventLogEntry e = SampleEventEntry(i);
    // Puts the filler after the hand-built turns 0 to 4: i = 250 lands on turn 7. The far wake at
    // turn 2^40 still comes before it in the list, so turns do not rise throughout the log.
    e.Turn += 5;
    herd.events.push_back(std::move(e));
    DecisionLogEntry d = SampleDecisionEntry(i);
    d.Turn += 5;
    herd.decisions.push_back(std::move(d));
  }

  PartitionEntries shop;
  shop.events = {
      with(at(0, "Coffee Shop", 1, "entity_created"),
           [](EventLogEntry& e) {
             e.ToState = "open";
             // Opened is a date held as a plain string.
             e.Fields = {{"Cash", 100.0}, {"Opened", "2024-01-01T00:00:00Z"}};
           }),
      with(at(1, "Coffee Shop", 1, "aggregate"),
           [](EventLogEntry& e) {
             e.EventName = "count_cups";
             e.FromState = "open";
             e.Operator = "set";
             e.Fields = {{"Cups", int64_t{12}}};
           }),
      with(at(1, "Coffee Shop", 1, "update"),
           [](EventLogEntry& e) {
             e.EventName = "count_cups";
             e.FromState = "open";
             // An update without an operator, whose fields give a reason in place of a new value.
             e.Fields = {{"reason", "overflow"}};
           }),
  };
  // A single column of 0.5: the roll 0.25 is below it and selects column 0, while a roll of 0.5 or
  // more would leave the shop as it is.
  shop.decisions = {
      {.Turn = 1,
       .EntityType = "Coffee Shop",
       .InstanceID = "CoffeeShop-00000001",
       .State = "open",
       .Age = 1,
       .AgeKey = 1,
       .OriginalProbabilityRow = {0.5},
       .ConditionMask = {true},
       .ConditionResults = {{"count_cups", true, ""}},
       .ProbabilityRow = {0.5},
       .RNGRoll = 0.25,
       .SelectedColumn = 0,
       .SelectedEvent = "count_cups",
       .ConditionsPassed = true,
       .FallbackToStay = false,
       .Outcome = "event_fired"},
  };
  // A turn lasts a day, so turn 4 falls on 2024-01-05. The wake at turn 2^40 would need about
  // 9.5e22 microseconds, far above the 9.2e18 that an int64 can hold. The order of the partitions
  // fixes their numbers: herd 0, shop 1.
  return SampleRunLogs{
      .timing = {.TurnDuration = std::chrono::hours(24),
                 .StartTime = model::ParseRFC3339("2024-01-01T00:00:00Z").value()},
      .partitions = {std::move(herd), std::move(shop)},
  };
}

// The batches of each log, in the order a sink receives them when each partition's writers
// close in partition order.
struct WrittenLogs {
  std::vector<arrow::RecordBatchPtr> events;
  std::vector<arrow::RecordBatchPtr> decisions;
};
inline WrittenLogs WriteLogs(const SampleRunLogs& run, int32_t runID = 1) {
  // One sink takes both logs of all partitions; Batches separates them again by table.
  auto sink = std::make_shared<MemorySink>();
  const RunOutputs outputs{.Sink = sink, .RunID = runID, .Event = true, .Decision = true};
  for (size_t p = 0; p < run.partitions.size(); ++p) {
    EventLogWriter events(outputs, run.timing, static_cast<int64_t>(p), 0);
    DecisionLogWriter decisions(outputs, static_cast<int64_t>(p));
    for (const EventLogEntry& e : run.partitions[p].events) {
      if (!events.Log(e).ok()) std::abort();  // the samples all encode
    }
    for (const DecisionLogEntry& d : run.partitions[p].decisions) decisions.WriteEntry(d);
    // Close sends the last, short batch, so it must come before the sink is read. Closing inside
    // the loop also keeps partition 0's batches ahead of partition 1's.
    events.Close();
    decisions.Close();
  }
  return WrittenLogs{.events = sink->Batches(EventLog{}), .decisions = sink->Batches(DecisionLog{})};
}

// The event-log batches of SampleEventEntry(0 .. rows - 1), written by one partition, and the
// decision-log batches of SampleDecisionEntry likewise.
inline std::vector<arrow::RecordBatchPtr> EventBatches(int64_t rows, int32_t runID = 1) {
  auto sink = std::make_shared<MemorySink>();
  // There is no timing here, so the rows have no start time from which to work out a timestamp.
  EventLogWriter events(RunOutputs{.Sink = sink, .RunID = runID, .Event = true}, std::nullopt, 0, 0);
  for (int64_t i = 0; i < rows; ++i) {
    if (!events.Log(SampleEventEntry(i)).ok()) std::abort();
  }
  // 20,000 rows arrive as batches of 8192, 8192 and 3616. With exactly 16,384 nothing is pending
  // at this point and there are two batches.
  events.Close();
  return sink->Batches(EventLog{});
}
inline std::vector<arrow::RecordBatchPtr> DecisionBatches(int64_t rows, int32_t runID = 1) {
  auto sink = std::make_shared<MemorySink>();
  DecisionLogWriter decisions(RunOutputs{.Sink = sink, .RunID = runID, .Decision = true}, 0);
  // WriteEntry gives no status to check here, unlike Log for events.
  for (int64_t i = 0; i < rows; ++i) decisions.WriteEntry(SampleDecisionEntry(i));
  decisions.Close();
  return sink->Batches(DecisionLog{});
}

}  // namespace ot::telemetry::testing
