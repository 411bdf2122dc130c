// The request bodies of the experiment routes and the answers written from the laboratory's
// records. Request members not declared here are ignored; members match without regard to case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/errors/error.h"
#include "base/http/writer.h"
#include "base/jsonrecord/record.h"
#include "core/ostrel/ostrel.h"
#include "manage/laboratory/experiment/lab_experiment.h"

namespace ot::experimentapi {

struct CreateExperimentRequest {
  int64_t SeedCount = 0;  // 0: the scenario's own seeding; negative counts as 0
  std::optional<bool> Flushing{};
};

struct RunTarget {
  std::string Type{};
  std::string ID{};
};

struct RunRequest {
  int64_t Turns = 0;
  std::optional<RunTarget> Target{};
  std::string Event{};
  bool SingleStep = false;
};

struct RequestEventRequest {
  std::string Event{};
  bool SingleStep = false;
};

struct LoadRequest {
  std::string Checkpoint{};
};

// The body of persist: absent or any JSON object, whose members are ignored.
struct PersistRequest {};

struct PersistResponse {
  std::string CheckpointID{};
  int64_t Turn = 0;
  std::string Location{};
};

// --- answers written by hand (pages are the hot path) ---

// 200/201/202 with the experiment's view.
void writeInfo(http::ResponseWriter& w, int status, labexperiment::LabExperiment& experiment);
// A JSON text already complete, with the status and a final line feed, moved into the answer.
void writeBody(http::ResponseWriter& w, int status, std::string body);

// Appends a field value: integers, floats (non-finite fails), texts (invalid UTF-8 as U+FFFD),
// booleans, null for nothing, and any other dataset cell in the dataset's JSON form.
Status appendCell(std::string& out, const std::any& cell);
// An instance as one object of field name to value, names sorted.
Status appendFields(std::string& out, const ostrel::FieldDict& fields);

Result<std::string> typesListJSON(const ostrel::EntityTypesReport& report);
Result<std::string> instanceListJSON(std::string_view type, const ostrel::InstancePage& page);
Result<std::string> actionsJSON(std::string_view type, std::string_view id, const ostrel::EntityActionsReport& report);
Result<std::string> eventsJSON(const ostrel::EventPage& page);
Result<std::string> stepResponseJSON(const labexperiment::EventOutcome& outcome);

}  // namespace ot::experimentapi

template <>
struct ot::jsonrecord::Record<ot::experimentapi::CreateExperimentRequest> {
  using R = ot::experimentapi::CreateExperimentRequest;
  static constexpr std::string_view kName = "experimentapi.createExperimentRequest";
  static constexpr auto kFields =
      std::tuple{jsonrecord::Field("seed_count", &R::SeedCount), jsonrecord::Field("flushing", &R::Flushing)};
};
template <>
struct ot::jsonrecord::Record<ot::experimentapi::RunTarget> {
  using R = ot::experimentapi::RunTarget;
  static constexpr std::string_view kName = "experimentapi.runTarget";
  static constexpr auto kFields = std::tuple{jsonrecord::Field("type", &R::Type), jsonrecord::Field("id", &R::ID)};
};
template <>
struct ot::jsonrecord::Record<ot::experimentapi::RunRequest> {
  using R = ot::experimentapi::RunRequest;
  static constexpr std::string_view kName = "experimentapi.runRequest";
  static constexpr auto kFields =
      std::tuple{jsonrecord::Field("turns", &R::Turns), jsonrecord::Field("target", &R::Target),
                 jsonrecord::Field("event", &R::Event), jsonrecord::Field("single_step", &R::SingleStep)};
};
template <>
struct ot::jsonrecord::Record<ot::experimentapi::RequestEventRequest> {
  using R = ot::experimentapi::RequestEventRequest;
  static constexpr std::string_view kName = "experimentapi.requestEventRequest";
  static constexpr auto kFields =
      std::tuple{jsonrecord::Field("event", &R::Event), jsonrecord::Field("single_step", &R::SingleStep)};
};
template <>
struct ot::jsonrecord::Record<ot::experimentapi::LoadRequest> {
  using R = ot::experimentapi::LoadRequest;
  static constexpr std::string_view kName = "experimentapi.loadRequest";
  static constexpr auto kFields = std::tuple{jsonrecord::Field("checkpoint", &R::Checkpoint)};
};
template <>
struct ot::jsonrecord::Record<ot::experimentapi::PersistRequest> {
  static constexpr std::string_view kName = "struct {}";
  static constexpr auto kFields = std::tuple{};
};
template <>
struct ot::jsonrecord::Record<ot::experimentapi::PersistResponse> {
  using R = ot::experimentapi::PersistResponse;
  static constexpr std::string_view kName = "experimentapi.PersistResponse";
  static constexpr auto kFields =
      std::tuple{jsonrecord::Field("checkpoint_id", &R::CheckpointID), jsonrecord::Field("turn", &R::Turn),
                 jsonrecord::Field("location", &R::Location)};
};

namespace ot::experimentapi {
// writeBody of the text, or 500 "encoding the answer: ..." when encoding failed.
void writeResult(http::ResponseWriter& w, int status, Result<std::string> body);
}  // namespace ot::experimentapi
