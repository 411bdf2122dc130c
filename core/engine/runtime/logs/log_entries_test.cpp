// The entries a run writes for steps, messages and failed spawns.
#include "core/engine/runtime/logs/log_entries.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/store/test_world.h"
#include "core/engine/telemetry/memory_sink.h"

namespace ot::runtime {
namespace {

using model::ValueTypeEnum;
using store::testing::TestWorld;

// Persons 7 and 8 and house 3 of the store's test world, a message "knock" with the payload
// keys a, b and colour, and a partition whose event log is open.
struct RunFixture {
  // Declared before st because members initialise in this order: the store is built from w, and
  // the setup below hands it w.idle.
  TestWorld w;
  std::unique_ptr<store::ArchetypeEntityStore> st = w.MakeStore("flat");
  model::Config cfg;
  std::shared_ptr<telemetry::MemorySink> sink = std::make_shared<telemetry::MemorySink>();
  std::vector<PartitionLogs> logs = std::vector<PartitionLogs>(1);
  std::vector<std::string> lines;
  // The clock is pinned to the epoch, which is why a reported line starts with 1970/01/01 00:00:00
  // and can be compared as text. The sink callback captures this, so a fixture has to stay where
  // it was constructed.
  log::Logger logger{[this](std::string_view line) { lines.emplace_back(line); }, log::Level::kInfo,
                     [] { return std::chrono::system_clock::time_point{}; }};

  RunFixture() {
    // Machine 0 gets two entities and machine 1 one, so {0, 0}, {0, 1} and {1, 0} are the
    // references the tests can use. The ids set below appear in rows zero-padded, such as
    // Person-00000007.
    TestWorld::Add(*st, 0, &w.idle, 2);
    TestWorld::Add(*st, 1, &w.idle, 1);
    st->Access({0, 0}).SetInt(w.pID, 7);
    st->Access({0, 1}).SetInt(w.pID, 8);
    st->Access({1, 0}).SetInt(w.hID, 3);
    cfg.MessageNames = {"knock"};
    // Payload values are matched to these keys by position: the third value of a message is its
    // colour.
    cfg.MessageSchemas = {{.Message = 0, .Keys = {{.Name = "a"}, {.Name = "b"}, {.Name = "colour"}}}};
    const telemetry::RunOutputs outputs{.Sink = sink, .RunID = 1, .Event = true};
    OpenPartitionLogs(logs, &outputs, std::nullopt);
  }
  LogContext At(int64_t turn) { return LogContext{*st, cfg, logs[0], turn, logger}; }

  // Each written row as "turn|entity|id|action|event|message|fields|target|target id".
  std::vector<std::string> Rows() {
    // Closing pushes pending rows to the sink, so all logging has to come before this call. It
    // also copies the writer's last sequence number into eventSeq.
    ClosePartitionLogs(logs);
    std::vector<std::string> rows;
    for (const auto& b : sink->Batches(telemetry::EventLog{})) {
      // A null cell becomes "-", which keeps it apart from an empty string.
      auto text = [&](size_t c, int64_t i) {
        arrow::StringArray a(b->column(c));
        return a.IsNull(i) ? std::string("-") : std::string(a.Value(i));
      };
      for (int64_t i = 0; i < b->num_rows(); ++i) {
        // The columns are picked by position, so a change to the order of the event table's
        // columns breaks these expectations.
        rows.push_back(std::to_string(arrow::Int64Array(b->column(1)).Value(i)) + "|" + text(5, i) + "|" + text(6, i) +
                       "|" + text(7, i) + "|" + text(9, i) + "|" + text(10, i) + "|" + text(13, i) + "|" + text(15, i) +
                       "|" + text(16, i));
      }
    }
    return rows;
  }
};

TEST(LogEntries, MessagesAndSpawns) {
  RunFixture r;
  // The middle value is unset, so b is left out and the payload reads {"a":3,"colour":0.5}.
  const model::Message full{
      .NameIdx = 0,
      .Sender = {0, 0},
      .Payload = {{.Kind = ValueTypeEnum::kInt, .I = 3}, {}, {.Kind = ValueTypeEnum::kFloat, .F = 0.5}}};
  // Two unset values for three keys still give an empty "payload":{}, whereas the message below,
  // with no payload at all, gives no payload key.
  const model::Message absent{.NameIdx = 0, .Sender = {0, 0}, .Payload = {{}, {}}};
  const model::Message bare{.NameIdx = 0, .Sender = {0, 1}};
  const model::Action emit{.Type = model::ActionType::kEmitMessage, .MessageIdx = 0};
  // The row belongs to the sender and its target is the receiver. For delivered and dropped
  // messages this turns round: the receiver owns the row and the sender is the target.
  LogMessageSent(r.At(2), {0, 0}, {0, 1}, full, 0);
  LogMessageSent(r.At(2), {0, 0}, {1, 0}, absent, 1);
  // The empty reason leaves no "reason" key in the row.
  LogMessageEvent(r.At(2), {0, 1}, full, telemetry::kMessageDelivered, "", 1);
  LogMessageEvent(r.At(3), {1, 0}, bare, telemetry::kMessageDropped, "no_handler", 2);
  // No receiver was resolved here, so both target columns stay null.
  LogMessageDropped(r.At(3), {0, 0}, emit, "unset_reference", 0);
  LogSpawnDropped(r.At(4), {1, 0}, "Person", "creation failed: no room");
  EXPECT_EQ(
      r.Rows(),
      (std::vector<std::string>{
          R"(2|Person|Person-00000007|message_sent|-|knock|{"depth":0,"payload":{"a":3,"colour":0.5}}|Person|Person-00000008)",
          R"(2|Person|Person-00000007|message_sent|-|knock|{"depth":1,"payload":{}}|House|House-00000003)",
          R"(2|Person|Person-00000008|message_delivered|-|-|{"depth":1,"message":"knock","payload":{"a":3,"colour":0.5}}|Person|Person-00000007)",
          R"(3|House|House-00000003|message_dropped|-|-|{"depth":2,"message":"knock","reason":"no_handler"}|Person|Person-00000008)",
          R"(3|Person|Person-00000007|message_dropped|-|-|{"depth":0,"message":"knock","reason":"unset_reference"}|-|-)",
          R"(4|House|House-00000003|spawn_dropped|-|-|{"reason":"creation failed: no room"}|Person|-)",
      }));
}

TEST(LogEntries, StepResultsOfFiredEventsOnlyAndAFailedRowIsReported) {
  RunFixture r;
  const model::Action pay{.Type = model::ActionType::kUpdate};
  const model::Action go{.Type = model::ActionType::kPassivate};
  const model::StepResult fired{.Kind = model::OutcomeKind::kEventFired,
                                .EventName = "pay",
                                .FromState = "Idle",
                                .Actions = {&pay, &go},
                                .Updates = {{{.FieldName = "score", .Operator = "add", .Value = std::nan("")}}}};
  // Differs from fired in its kind alone. Were it logged, its NaN update would add a second error
  // line and its passivate action a second row.
  model::StepResult stayed = fired;
  stayed.Kind = model::OutcomeKind::kStay;
  LogStepResult(r.At(5), {0, 0}, stayed);
  // An event that fired without actions adds no row, since rows come from actions.
  LogStepResult(r.At(5), {0, 0}, model::StepResult{.Kind = model::OutcomeKind::kEventFired, .EventName = "idle"});
  // JSON has no NaN, so the update row fails and is reported through the logger, while the
  // passivate row after it is still written.
  LogStepResult(r.At(5), {0, 0}, fired);
  EXPECT_EQ(r.Rows(), (std::vector<std::string>{"5|Person|Person-00000007|passivate|pay|-|-|-|-"}));
  EXPECT_EQ(r.lines, (std::vector<std::string>{
                         "1970/01/01 00:00:00 ERROR failed to write event log entry action=update entity=Person "
                         "error=\"encoding the fields of a update row: json: unsupported value: NaN\""}));
  EXPECT_EQ(r.logs[0].eventSeq, 2u);  // the failed row used its number
}

TEST(LogEntries, NothingWithoutAnEventWriter) {
  RunFixture r;
  // Closing drops the writer, so the call below finds none and must return without a row.
  ClosePartitionLogs(r.logs);
  LogSpawnDropped(r.At(1), {1, 0}, "Person", "creation failed: no room");
  EXPECT_EQ(r.sink->Written(telemetry::EventLog{}).value(), 0);
}

}  // namespace
}  // namespace ot::runtime
