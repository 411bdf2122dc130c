// Run checkpoints: the scheduling file, a run saved and restored with its queues and streams,
// and every refusal of a restore whose files do not fit the scenario or each other.
#include "core/engine/runtime/checkpoint/run_checkpoint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/testing/scratch_dir.h"
#include "base/testing/status_matchers.h"
#include "core/engine/runtime/test_run.h"
#include "core/engine/store/checkpoint/integrity.h"
#include "core/engine/store/checkpoint/json_members.h"
#include "core/engine/store/checkpoint/manifest.h"
#include "core/filesystem/fsutil/fsutil.h"

namespace ot::runtime {
namespace {

using checkpoint::Json;
using model::EntityHandle;
using ot::testing::IsOk;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A farmer whistles to its dogs (one partition); hens and goats keep to themselves (a partition
// each). Farmers hold a reference to a dog and a collection of dogs, dogs one to their farmer.
constexpr const char* kKennel = R"(type: ostrel_scenario
name: Kennel
state_machines:
  Farmer:
    init_state: Working
    spawn: {seed: 2}
    reference: [{name: dog, entity: Dog}]
    collections: [{name: pack, entity: Dog}]
    states:
      Working:
        events:
          - name: call
            actions: [{type: emit_message, target: dog, message: whistle, payload: {loud: 3}}]
        probabilities: [[1, 0]]
  Dog:
    init_state: Lying
    spawn: {seed: 2}
    reference: [{name: owner, entity: Farmer}]
    fields:
      counters: [{name: energy, init: 5}]
    messages_accepted:
      - message: whistle
        handlers: [{name: come, actions: [{type: update, field: energy, operator: add, value: 1}]}]
    states:
      Lying:
        events:
          - name: nap
            actions: [{type: update, field: energy, operator: add, value: 1}]
        probabilities: [[1, 0]]
  Hen:
    init_state: Laying
    spawn: {seed: 2}
    states:
      Laying:
        events:
          - name: lay
            actions: []
        probabilities: [[1, 0]]
  Goat:
    init_state: Grazing
    spawn: {seed: 2}
    states:
      Grazing:
        events:
          - name: graze
            actions: []
        probabilities: [[1, 0]]
)";

// Binary mode keeps line endings as they are on disk, which the byte comparisons and digests below
// depend on. A file that can't be opened gives an empty string rather than an error, so a missing
// file shows up later as a failed match or a JSON parse failure.
std::string readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file of the folder by name, with its bytes.
std::map<std::string, std::string> folderFiles(const std::string& dir) {
  // The map sorts by file name, so two folders compare equal whatever order the directory iterator
  // returns their entries in. The iterator doesn't descend into subfolders.
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out[e.path().filename().string()] = readAll(e.path());
  return out;
}

// The kennel seeded with two entities per machine, its references wired, a delayed whistle in
// the farmers' partition and the run at turn 3.
struct Kennel {
  testing::TestRun t;
  model::MachineIdx farmer, dog, hen;
  size_t farm = 0;  // the farmers' partition slot
  model::MessageIdx whistle = 0;

  // The fixed seed 11 makes each kennel built from the same config start from the same random
  // state, and it is the value the round-trip test looks for in the scheduling file. The 2 matches
  // the spawn count of each machine in the scenario, so valid rows are 0 and 1 throughout these
  // tests.
  explicit Kennel(std::shared_ptr<const model::Config> cfg)
      : t(std::move(cfg), 2, Options{.Seed = FixedSeed{.Value = 11}}) {
    const model::Config& c = *t.cfg;
    farmer = c.StateMachineIndex.at("Farmer");
    dog = c.StateMachineIndex.at("Dog");
    hen = c.StateMachineIndex.at("Hen");
    // The slot is looked up by membership because partition order comes from the plan. Farmers and
    // dogs share a partition, so this slot also holds the dogs' queue, worklist and wake entries.
    for (size_t p = 0; p < t.run->partitions.size(); ++p) {
      const auto& ms = t.run->partitions[p]->machines;
      if (std::find(ms.begin(), ms.end(), farmer) != ms.end()) farm = p;
    }
    for (size_t i = 0; i < c.MessageNames.size(); ++i) {
      if (c.MessageNames[i] == "whistle") whistle = static_cast<model::MessageIdx>(i);
    }
    store::Archetype& f = *t.run->Store->Archetype(farmer);
    store::Archetype& d = *t.run->Store->Archetype(dog);
    // The first argument is the slot and the second the row: farmer 0 refers to dog 1.
    f.refAt(0, 0) = {dog, 1};  // farmer 1 keeps the unset reference
    // The children are listed as dog 1, then dog 0, so a restore that sorted or regrouped a
    // collection would be noticed.
    f.collAt(0, 0) = {{dog, 1}, {dog, 0}};
    d.refAt(0, 0) = {farmer, 0};
    d.refAt(0, 1) = {farmer, 0};
    for (auto& p : t.run->partitions) {
      // The turn is held in several places: the partition clocks, the archetypes and the run
      // itself. All of them are set to 3 here, because a restore refuses a partition whose turn is
      // not the run's.
      p->clock.turn = p->clock.prevTurn = 3;
      for (model::MachineIdx m : p->machines) t.run->Store->Archetype(m)->CurrentTurn = 3;
    }
    t.run->Turn = 3;
    t.run->CascadeLoopsDetected = 2;
    // Both envelopes below share this one message, id 41. That is allowed because a repeat is
    // judged by id and recipient together, and they go to different dogs. The single payload value
    // fits the one key of whistle, and the sender, farmer 0, is a valid row.
    auto msg = std::make_shared<const model::Message>(
        model::Message{.ID = 41,
                       .NameIdx = whistle,
                       .Sender = {farmer, 0},
                       .Payload = {{.Kind = model::ValueTypeEnum::kInt, .I = 3}}});
    // The envelope due at turn 5 goes in before the one due at turn 4, so the heap has to reorder
    // them and envelope 0 in the file is the one to dog 0 at turn 4. Both are due after turn 3, as
    // a restore demands.
    t.Part(farm).queues.FutureQueue().Schedule({.Recipient = {dog, 1}, .Depth = 1, .When = 5, .Msg = msg});
    t.Part(farm).queues.FutureQueue().Schedule({.Recipient = {dog, 0}, .Depth = 0, .When = 4, .Msg = msg});
    // The sequence stands just past id 41, the one already used by the queued message.
    t.Part(farm).queues.msgSeq = 42;
    t.Part(farm).queues.loops = 1;
  }
  explicit Kennel(std::string yaml = kKennel) : Kennel(testing::CompileScenario(std::move(yaml))) {}
};

// The scheduling file of `dir` changed by `edit` (on its JSON document), with the manifest's
// digest of it brought along, so that the checks behind the digest's are reached.
void editScheduling(const std::string& dir, const std::function<void(Json&)>& edit) {
  // The document is read, changed and written back with an indent of 2. The stream is a temporary
  // that closes at the end of its statement, so the new text is on disk before the manifest is
  // updated.
  Json j = Json::parse(readAll(std::filesystem::path(dir) / "scheduling.json"));
  edit(j);
  const std::string text = j.dump(2);
  std::ofstream(std::filesystem::path(dir) / "scheduling.json", std::ios::trunc) << text;
  // A failed assertion returns from this helper only; the calling test goes on, and its own
  // expectations then have to catch the problem.
  auto manifest = checkpoint::ReadManifest(checkpoint::FolderTree(dir));
  ASSERT_TRUE(manifest.ok()) << manifest.error().message();
  // The digest is taken from the same string that was written, so it matches the file byte for
  // byte as long as the text stream does no newline translation.
  manifest->FileSHA256["scheduling.json"] = checkpoint::SHA256Hex(text);
  ASSERT_THAT(checkpoint::WriteManifest(dir, *manifest), IsOk());
}

// Two kinds of proof are combined: selected values of the restored run are compared with the
// kennel's, and then the restored run is saved again and the two folders are compared byte for
// byte. The second catches state that is written but not restored, even where no line here names
// it.
TEST(RunCheckpoint, ARestoredRunWritesTheSameCheckpointAgain) {
  Kennel k;
  ot::testing::ScratchDir scratch;
  const std::string first = (scratch.path() / "first").string();
  ASSERT_THAT(WriteCheckpoint(k.t.run.get(), first), IsOk());
  const std::string text = readAll(first + "/scheduling.json");
  EXPECT_THAT(text, HasSubstr(R"("format_version": 5,)"));
  EXPECT_THAT(text, HasSubstr(R"("seed": 11,)"));
  EXPECT_THAT(text, HasSubstr(R"("cascade_loops_detected": 2,)"));
  // The kennel has no environment layers, so neither the binary file nor the member in the
  // scheduling file may appear. A restore refuses a scheduling file that has the member when the
  // scenario has no environment.
  EXPECT_FALSE(std::filesystem::exists(first + "/environment.bin"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("\"environment\"")));

  Result<std::unique_ptr<Experiment>> back = ReadCheckpoint(first, k.t.cfg);
  ASSERT_THAT(back, IsOk());
  const Experiment& run = **back;
  EXPECT_EQ(run.Turn, 3);
  // The count of 2 was set by hand on the saved run, so a run that was merely built anew from the
  // config would not show it.
  EXPECT_EQ(run.CascadeLoopsDetected, 2);
  EXPECT_EQ(run.partitions[k.farm]->clock.turn, 3);
  // If the sequence started again from a lower number, new messages could take ids such as 41 that
  // are still waiting in the queue.
  EXPECT_EQ(run.partitions[k.farm]->queues.msgSeq, 42);
  EXPECT_EQ(run.Store->Archetype(k.dog)->CurrentTurn, 3);
  const auto queued = run.partitions[k.farm]->queues.FutureQueue().Items();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0].When, 4);  // the heap's root is the earliest
  // The payloads are compared by value, since the restored run builds its own message objects from
  // the file.
  EXPECT_EQ(queued[0].Msg->Payload, k.t.Part(k.farm).queues.FutureQueue().Items()[0].Msg->Payload);
  EXPECT_EQ(run.Store->Archetype(k.farmer)->collAt(0, 0), (std::vector<EntityHandle>{{k.dog, 1}, {k.dog, 0}}));
  // Farmer 1 never had a dog assigned, and the unset handle has to come back as unset. It must
  // also pass the range checks that the other handles go through.
  EXPECT_EQ(run.Store->Archetype(k.farmer)->refAt(0, 1), EntityHandle{});
  // The streams continue where the saved run's stand.
  EXPECT_EQ(EncodePcgState(run.seedCreator->Sampler().Source()),
            EncodePcgState(k.t.run->seedCreator->Sampler().Source()));
  // Each partition has a stream of its own beside the run's seed stream, so equality of the one
  // above says nothing about this one.
  EXPECT_EQ(EncodePcgState(run.partitions[k.farm]->births.sampler->Source()),
            EncodePcgState(k.t.Part(k.farm).births.sampler->Source()));

  const std::string second = (scratch.path() / "second").string();
  ASSERT_THAT(WriteCheckpoint(back->get(), second), IsOk());
  // File names and contents are both compared, the manifest with its digests included, so the
  // output has to be deterministic: a timestamp or an unordered listing in any file would fail
  // here.
  EXPECT_EQ(folderFiles(first), folderFiles(second));
}

// The manifest holds the SHA-256 of the run's own files too: a scheduling file changed after the
// save is refused even where every other check passes; a manifest from before the digests
// restores unchecked.
TEST(RunCheckpoint, RunFilesThatDifferFromTheirDigestsAreRefused) {
  Kennel k;
  ot::testing::ScratchDir scratch;
  const std::string dir = scratch.path().string();
  ASSERT_THAT(WriteCheckpoint(k.t.run.get(), dir), IsOk());
  // This manifest is read before the edit and stays in memory, so its digest keeps describing the
  // unchanged scheduling file.
  auto manifest = checkpoint::ReadManifest(checkpoint::FolderTree(dir));
  ASSERT_TRUE(manifest.ok()) << manifest.error().message();
  EXPECT_TRUE(manifest->FileSHA256.contains("scheduling.json"));
  std::string text = readAll(std::filesystem::path(dir) / "scheduling.json");
  // The 27 characters replaced are the quoted name (24), the colon, the space and the one digit.
  // Only that digit changes, from 2 to 7, so the file remains valid JSON with an acceptable value
  // and the digest is the one check left to object.
  text.replace(text.find(R"("cascade_loops_detected": 2)"), 27, R"("cascade_loops_detected": 7)");
  std::ofstream(std::filesystem::path(dir) / "scheduling.json", std::ios::trunc) << text;
  auto changed = ReadCheckpoint(dir, k.t.cfg);
  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.error().message(),
            "checkpoint: file \"scheduling.json\" does not match the SHA-256 its manifest lists");

  // An empty digest map stands for a manifest that lists none. The edited scheduling file is left
  // as it is, so the only difference from the refused restore is the missing digest.
  manifest->FileSHA256.clear();
  ASSERT_THAT(checkpoint::WriteManifest(dir, *manifest), IsOk());
  auto older = ReadCheckpoint(dir, k.t.cfg);
  ASSERT_TRUE(older.ok()) << older.error().message();
  // The value 7 shows that the edited file really was read, not skipped.
  EXPECT_EQ((*older)->CascadeLoopsDetected, 7);
}

TEST(RunCheckpoint, WritingRefusesAnOpenTurnBeforeAnyFile) {
  Kennel k;
  ot::testing::ScratchDir scratch;
  // The target is a subfolder that doesn't exist yet. Its absence after the refusal shows that the
  // check came before the directory was created, not just before the first file.
  const std::string dir = (scratch.path() / "c").string();
  // One envelope in the cascade, due at the current turn 3, is enough to count as an open turn.
  // The clocks still agree, so it is the cascade that trips the check.
  k.t.Part(k.farm).queues.Cascade().Push(
      {.Recipient = {k.dog, 0}, .When = 3, .Msg = std::make_shared<const model::Message>()});
  Status got = WriteCheckpoint(k.t.run.get(), dir);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "checkpoint: partition " + std::to_string(k.farm) +
                                       " turn is open or cascade is not empty; not at a closed turn boundary");
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_EQ(WriteCheckpoint(nullptr, dir).error().message(), "checkpoint: nil experiment");
}

// Each case damages a good checkpoint of the kennel; the restore must refuse it whole.
struct Refusal {
  std::string name;
  // Runs after a good checkpoint has been written to the folder. It can either edit the files or
  // change the live run and write the checkpoint again over the same folder.
  std::function<void(Kennel&, const std::string& dir)> damage;
  std::string error;                         // the whole message, or its start when it ends in "..."
  // Left empty by most cases; it is for looking at the typed error behind the message.
  std::function<void(const Error&)> more{};  // further checks of the error
};

void expectRefusals(const std::function<std::shared_ptr<const model::Config>()>& config,
                    const std::function<void(Kennel&)>& prepare, const std::vector<Refusal>& cases) {
  // An assertion that fails inside this loop returns from the helper and leaves the remaining
  // cases unrun, while a failed expectation lets them continue. The trace names the case in either
  // event.
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    // A new kennel per case keeps damage done to a live run from reaching the next case. The
    // config is requested anew each time too, so a caller can hand out a shared one or build
    // another.
    Kennel k(config());
    if (prepare) prepare(k);
    ot::testing::ScratchDir scratch;
    const std::string dir = scratch.path().string();
    ASSERT_THAT(WriteCheckpoint(k.t.run.get(), dir), IsOk());
    // Without this step a refusal could come from the kennel or from the preparation, and the case
    // would pass for the wrong reason.
    ASSERT_THAT(ReadCheckpoint(dir, k.t.cfg), IsOk());  // undamaged, it restores
    c.damage(k, dir);
    Result<std::unique_ptr<Experiment>> got = ReadCheckpoint(dir, k.t.cfg);
    ASSERT_FALSE(got.ok());
    if (c.error.ends_with("...")) {
      // The three dots are cut off and the rest must be the start of the message. This serves
      // messages that go on with the path of the scratch folder, which differs between runs.
      EXPECT_THAT(got.error().message(), StartsWith(c.error.substr(0, c.error.size() - 3)));
    } else {
      EXPECT_EQ(got.error().message(), c.error);
    }
    if (c.more) c.more(got.error());
  }
}

std::string p(size_t slot) { return std::to_string(slot); }

TEST(RunCheckpoint, RestoreRefusesFilesThatDoNotFit) {
  const auto cfg = testing::CompileScenario(kKennel);
  // The probe is never saved. It only supplies the slot and machine indices for the expected
  // messages, and these hold for each case's own kennel because both are built from the same
  // config.
  Kennel probe(cfg);
  const std::string farm = p(probe.farm);
  const std::string dog = std::to_string(probe.dog);
  const std::string farmer = std::to_string(probe.farmer);
  const std::string machines = std::to_string(cfg->StateMachines.size());
  const std::string messages = std::to_string(cfg->MessageSchemas.size());
  auto envelope = [&](const std::string& dir, const std::function<void(Json&)>& edit) {
    // Index 0 is the heap root, the whistle to dog 0 due at turn 4, so the expected messages all
    // speak of envelope 0. The digest is renewed with the edit, which lets the check of the
    // envelope itself be reached.
    editScheduling(dir, [&](Json& j) { edit(j["partitions"][probe.farm]["future_queue"][0]); });
  };
  auto partition = [&](size_t slot) { return [slot](Json& j) -> Json& { return j["partitions"][slot]; }; };
  (void)partition;
  expectRefusals(
      [&] { return cfg; }, {},
      {
          {"manifest of another format version",
           [](Kennel&, const std::string& dir) {
             // The manifest is read as part of the entity store, before the scheduling state, so
             // the refusal carries the store's prefix.
             std::ofstream(dir + "/manifest.json", std::ios::trunc)
                 << R"({"format_version": 4, "layout": "flat", "machines": []})";
           },
           "checkpoint: reading entity store: checkpoint: reading manifest from \"..."},
          {"scheduling file of another format version",
           [](Kennel&, const std::string& dir) { editScheduling(dir, [](Json& j) { j["format_version"] = 4; }); },
           "checkpoint: reading scheduling state: invalid scheduling state \"..."},
          {"scheduling file that is not JSON",
           [](Kennel&, const std::string& dir) { std::ofstream(dir + "/scheduling.json", std::ios::trunc) << "{"; },
           "checkpoint: reading scheduling state: decoding scheduling state \"..."},
          {"seed stream of 19 bytes",
           [](Kennel&, const std::string& dir) {
             editScheduling(dir, [](Json& j) { j["seed_source"] = "cGNnOgAAAAAAAAAAAAAAAAAAAA=="; });
           },
           "checkpoint: restoring seed stream: invalid PCG encoding"},
          {"partition stream that is not a PCG state",
           [](Kennel&, const std::string& dir) {
             editScheduling(dir, [](Json& j) { j["partitions"][1]["source"] = "eHl6"; });
           },
           "checkpoint: restoring partition 1 stream: invalid PCG encoding"},
          {"a partition missing",
           [](Kennel&, const std::string& dir) {
             // The plan has three partitions: farmers with dogs, hens, and goats. Dropping the
             // last leaves two, and the count is compared before slots are matched one to one.
             editScheduling(dir, [](Json& j) { j["partitions"].erase(j["partitions"].size() - 1); });
           },
           "checkpoint: scheduling state has 2 partitions, config plan has 3"},
          {"an environment the scenario does not have",
           [](Kennel&, const std::string& dir) {
             editScheduling(dir, [](Json& j) { j["environment"] = {{"rows", 3}, {"cols", 3}}; });
           },
           "checkpoint: restoring environment: unexpected environment state"},
          {"watermarks of another length",
           [](Kennel&, const std::string& dir) {
             // Watermarks run parallel to the partition's stepping machines, one each. Five can't
             // fit, as the scenario declares only four machines in all.
             editScheduling(dir, [](Json& j) { j["partitions"][0]["enrolled"] = {0, 0, 0, 0, 0}; });
           },
           "checkpoint: invalid tick ordering in partition 0"},
          {"a wake queue under the tick clock",
           [&](Kennel&, const std::string& dir) {
             // Wake entries belong to the event clock, so a tick partition must have none. Handles
             // here use the MachineIdx and Row names, unlike the machine_idx and row of envelopes.
             editScheduling(dir, [](Json& j) {
               j["partitions"][0]["wake_queue"] =
                   Json::parse(R"([{"Handle": {"MachineIdx": 0, "Row": 0}, "When": 9}])");
             });
           },
           "checkpoint: invalid tick ordering in partition 0"},
          {"swapped partition ids",
           [](Kennel&, const std::string& dir) {
             // After the swap the ids are still 0 and 1 with none repeated, so only a comparison
             // slot by slot can notice it. Slot 0 is reached first, which gives 1 where 0 is
             // wanted.
             editScheduling(dir, [](Json& j) {
               j["partitions"][0]["id"] = 1;
               j["partitions"][1]["id"] = 0;
             });
           },
           "checkpoint: partition slot 0 has persisted id 1, plan id 0",
           [](const Error& e) {
             const auto* typed = As<PartitionIdentityMismatchError>(e);
             ASSERT_NE(typed, nullptr);
             EXPECT_EQ(typed->Got, 1);
             EXPECT_EQ(typed->Want, 0);
           }},
          {"a recipient past the rows",
           [&](Kennel&, const std::string& dir) { envelope(dir, [](Json& e) { e["recipient"]["row"] = 2; }); },
           "checkpoint: partition " + farm + " future-queue envelope 0 recipient has row 2 on machine_idx " + dog +
               ", which has only 2 rows"},
          {"a recipient machine outside the store",
           [&](Kennel&, const std::string& dir) { envelope(dir, [](Json& e) { e["recipient"]["machine_idx"] = 99; }); },
           "checkpoint: partition " + farm + " future-queue envelope 0 recipient has machine_idx 99, store has only " +
               machines + " machines"},
          {"a sender with a negative machine index",
           [&](Kennel&, const std::string& dir) {
             // The sender is checked like the recipient, and a negative index counts as outside
             // the store just as one past its end does.
             envelope(dir, [](Json& e) { e["message"]["sender"]["machine_idx"] = -1; });
           },
           "checkpoint: partition " + farm + " future-queue envelope 0 sender has machine_idx -1, store has only " +
               machines + " machines"},
          {"a message index outside the message table",
           [&](Kennel&, const std::string& dir) { envelope(dir, [](Json& e) { e["message"]["name_idx"] = 7; }); },
           "checkpoint: partition " + farm + " future-queue envelope 0 names message 7, the scenario has " + messages +
               " messages"},
          {"a negative message index",
           [&](Kennel&, const std::string& dir) { envelope(dir, [](Json& e) { e["message"]["name_idx"] = -1; }); },
           "checkpoint: partition " + farm + " future-queue envelope 0 names message -1, the scenario has " + messages +
               " messages"},
          {"a payload longer than its message's keys",
           [&](Kennel&, const std::string& dir) {
             // The whistle declares one key, loud. Repeating the valid first value gives two
             // values of the right kind, so the length alone is wrong.
             envelope(dir, [](Json& e) { e["message"]["payload"].push_back(e["message"]["payload"][0]); });
           },
           "checkpoint: partition " + farm +
               " future-queue envelope 0 carries 2 payload values, message \"whistle\" has 1 keys"},
          {"a partition turn near the int64 limit",
           [](Kennel&, const std::string& dir) {
             // The run's turn and the partitions' turns move together, so they still agree and
             // only the range check can object. The upper limit is 2 to the power 53, up to which
             // a double holds each integer exactly.
             editScheduling(dir, [](Json& j) {
               j["turn"] = INT64_MAX - 1;
               for (Json& part : j["partitions"]) part["turn"] = INT64_MAX - 1;
             });
           },
           "checkpoint: scheduling.json member \"turn\" is 9223372036854775806, outside 0 to 9007199254740992"},
          {"a negative turn",
           [](Kennel&, const std::string& dir) {
             // The turns again agree with one another, so the lower limit of 0 is what refuses
             // them.
             editScheduling(dir, [](Json& j) {
               j["turn"] = -4;
               for (Json& part : j["partitions"]) part["turn"] = -4;
             });
           },
           "checkpoint: scheduling.json member \"turn\" is -4, outside 0 to 9007199254740992"},
          {"a partition turn that is not the run's",
           [](Kennel&, const std::string& dir) {
             // Turn 2 is within the permitted range; it fails only because the run stands at turn
             // 3.
             editScheduling(dir, [](Json& j) { j["partitions"][1]["turn"] = 2; });
           },
           "checkpoint: scheduling.json partition 1 member \"turn\" is 2, the run's turn is 3"},
          {"a message sequence past the id's 40 bits",
           [](Kennel&, const std::string& dir) {
             // The largest sequence accepted is 2 to the power 40 minus 1, which is 1099511627775.
             editScheduling(dir, [](Json& j) { j["partitions"][0]["message_seq"] = INT64_MAX; });
           },
           "checkpoint: scheduling.json partition 0 member \"message_seq\" is 9223372036854775807, outside 0 to "
           "1099511627775"},
          {"a delayed message due in the past",
           [&](Kennel&, const std::string& dir) { envelope(dir, [](Json& e) { e["when"] = 3; }); },
           "checkpoint: scheduling.json partition " + farm +
               " future-queue envelope 0 is due at turn 3, not after the run's turn 3"},
          {"a delayed message at depth -1",
           [&](Kennel&, const std::string& dir) { envelope(dir, [](Json& e) { e["depth"] = -1; }); },
           "checkpoint: scheduling.json partition " + farm + " future-queue envelope 0 has depth -1, below 0"},
          {"a delayed message with id -1",
           [&](Kennel&, const std::string& dir) { envelope(dir, [](Json& e) { e["message"]["id"] = -1; }); },
           "checkpoint: scheduling.json partition " + farm + " future-queue envelope 0 has message id -1, below 0"},
          {"a delayed message queued twice",
           [&](Kennel&, const std::string& dir) {
             editScheduling(dir, [&](Json& j) {
               Json& queue = j["partitions"][probe.farm]["future_queue"];
               // The copy lands at index 2, behind the two original envelopes. Its parent in the
               // heap is index 0 with the same due turn 4, so the order still holds and the repeat
               // is the only thing wrong.
               queue.push_back(queue[0]);
             });
           },
           "checkpoint: scheduling.json partition " + farm +
               " future-queue envelope 2 repeats message 41 to the same recipient"},
          {"a stored reference past the rows",
           [&](Kennel& k, const std::string& dir) {
             // Rows end at 1, so row 2 is the first one outside. The live run is changed and saved
             // again because stored references live in the store's files, not in the scheduling
             // file; saving doesn't refuse the bad handle, so the restore has to.
             k.t.run->Store->Archetype(k.farmer)->refAt(0, 1) = {k.dog, 2};
             ASSERT_THAT(WriteCheckpoint(k.t.run.get(), dir), IsOk());
           },
           "checkpoint: machine \"Farmer\" row 1 reference slot 0 has row 2 on machine_idx " + dog +
               ", which has only 2 rows",
           [](const Error& e) {
             const auto* typed = As<RestoredHandleRangeError>(e);
             ASSERT_NE(typed, nullptr);
             EXPECT_EQ(typed->RowCount, 2);
           }},
          {"a collection child outside the store",
           [&](Kennel& k, const std::string& dir) {
             // Child 0 is valid and child 1 is not, so the message shows that the check goes on
             // past the first child and reports the position within the collection.
             k.t.run->Store->Archetype(k.farmer)->collAt(0, 1) = {{k.dog, 0}, {12, 0}};
             ASSERT_THAT(WriteCheckpoint(k.t.run.get(), dir), IsOk());
           },
           "checkpoint: machine \"Farmer\" row 1 collection slot 0 child 1 has machine_idx 12, store has only " +
               machines + " machines"},
      });
  (void)farmer;
}

TEST(RunCheckpoint, TickWorklistsMustListEveryEnrolledRowOnce) {
  const auto cfg = testing::CompileScenario(kKennel);
  Kennel probe(cfg);
  const std::string farm = p(probe.farm);
  const std::string dogs = std::to_string(probe.dog);
  // The farmers' partition enrolled both dogs and listed them; its other step machine, none.
  auto prepare = [](Kennel& k) {
    // A watermark of 2 says that dog rows 0 and 1 are enrolled, and the two snaps are the worklist
    // entries that must then exist. Watermarks are found through the stepping machines because the
    // two lists share their index.
    PartitionRuntime& part = k.t.Part(k.farm);
    for (size_t s = 0; s < part.stepMachines.size(); ++s) {
      if (part.stepMachines[s] == k.dog) part.enrolled[s] = 2;
    }
    part.snaps = {EntitySnap({k.dog, 0}), EntitySnap({k.dog, 1})};
  };
  auto worklist = [&](const std::string& dir, Json list) {
    editScheduling(dir, [&](Json& j) { j["partitions"][probe.farm]["worklist"] = std::move(list); });
  };
  // Finds the dogs' watermark by its value of 2 and not by position. Lowered to 1, it covers only
  // row 0, so the listed row 1 lies at the mark and is refused; raised to 3, it passes the two
  // active dogs.
  auto watermark = [&](const std::string& dir, int64_t value) {
    editScheduling(dir, [&](Json& j) {
      Json& enrolled = j["partitions"][probe.farm]["enrolled"];
      for (auto& e : enrolled) {
        if (e == 2) e = value;
      }
    });
  };
  expectRefusals(
      [&] { return cfg; }, prepare,
      {
          {"a handle listed twice",
           [&](Kennel&, const std::string& dir) {
             // The list still has two entries for a watermark of 2, so comparing lengths would not
             // reveal that row 0 stands in for row 1.
             worklist(dir, Json::parse(R"([{"MachineIdx": )" + dogs + R"(, "Row": 0}, {"MachineIdx": )" + dogs +
                                       R"(, "Row": 0}])"));
           },
           "checkpoint: invalid or duplicate worklist handle {MachineIdx:" + dogs + " Row:0} in partition " + farm},
          {"an enrolled row missing",
           [&](Kennel&, const std::string& dir) {
             // Each listed handle is valid here. The fault shows only in the other direction, when
             // the active rows below the watermark are looked up in the list and row 1 isn't
             // found.
             worklist(dir, Json::parse(R"([{"MachineIdx": )" + dogs + R"(, "Row": 0}])"));
           },
           "checkpoint: active handle {MachineIdx:" + dogs + " Row:1} missing from partition " + farm + " worklist"},
          {"a handle at the watermark", [&](Kennel&, const std::string& dir) { watermark(dir, 1); },
           "checkpoint: invalid or duplicate worklist handle {MachineIdx:" + dogs + " Row:1} in partition " + farm},
          {"a watermark past the active rows",
           [&](Kennel&, const std::string& dir) {
             // The list is emptied first so that no listed handle can be refused ahead of the
             // watermark. Each of the two edits renews the digest.
             worklist(dir, Json::array());
             watermark(dir, 3);
           },
           "checkpoint: enrolment watermark 3 outside partition " + farm + " active rows"},
      });
  // A passive dog below the watermark needs no worklist entry.
  Kennel k(cfg);
  prepare(k);
  k.t.View({k.dog, 1}).SetPassive();
  // Drops dog 1, the last entry, while the watermark stays at 2. The list then lacks a row below
  // the mark, as in the refused case above, with the passive flag making the difference.
  k.t.Part(k.farm).snaps.pop_back();
  ot::testing::ScratchDir scratch;
  ASSERT_THAT(WriteCheckpoint(k.t.run.get(), scratch.path().string()), IsOk());
  EXPECT_THAT(ReadCheckpoint(scratch.path().string(), k.t.cfg), IsOk());
}

// The kennel under the event clock: every active, non-passive entity of a stepping machine
// sleeps for ever except dog 0, which wakes at turn 7 and has its entry.
std::shared_ptr<const model::Config> eventKennel() {
  // The compiled config is shared and const, so the clock is changed on a copy. Each call compiles
  // again, and kennels from separate calls share nothing.
  auto c = std::make_shared<model::Config>(*testing::CompileScenario(kKennel));
  c->Regime.Clock = model::ClockMode::kEvent;
  return c;
}

void sleepAllButDog0(Kennel& k) {
  for (auto& part : k.t.run->partitions) {
    for (model::MachineIdx m : part->stepMachines) {
      store::Archetype& a = *k.t.run->Store->Archetype(m);
      // A row that never wakes needs no entry in the wake queue, which lets a queue of one entry
      // be complete for the whole partition.
      for (int64_t r = 0; r < a.ActiveCount; ++r) a.nextWakeAt(r) = model::kNeverWake;
    }
    // An event partition is refused if it has any tick watermarks, so they are cleared, not set to
    // zero.
    part->enrolled.clear();
    part->queues.wake = std::make_unique<queue::WakeHeap>();
  }
  k.t.run->Store->Archetype(k.dog)->nextWakeAt(0) = 7;
  // The entity's next wake and its heap entry state the same turn, 7. Setting only the first would
  // make the undamaged checkpoint fail with a missing wake.
  k.t.Part(k.farm).queues.wake->Push({k.dog, 0}, 7);
}

TEST(RunCheckpoint, EventWakeQueuesMustHoldEveryFutureWakeInHeapOrder) {
  Kennel probe(eventKennel());
  const std::string farm = p(probe.farm);
  const std::string dogs = std::to_string(probe.dog);
  auto wakes = [&](const std::string& dir, const std::string& list) {
    // Replaces the whole queue in the file but leaves the entities' own next wakes in the store
    // untouched, so the two can be made to disagree.
    editScheduling(dir, [&](Json& j) { j["partitions"][probe.farm]["wake_queue"] = Json::parse(list); });
  };
  const std::string dog0 = R"({"MachineIdx": )" + dogs + R"(, "Row": 0})";
  const std::string dog1 = R"({"MachineIdx": )" + dogs + R"(, "Row": 1})";
  expectRefusals(
      eventKennel, sleepAllButDog0,
      {
          {"a wake at turn 0",
           [&](Kennel&, const std::string& dir) { wakes(dir, R"([{"Handle": )" + dog0 + R"(, "When": 0}])"); },
           "checkpoint: invalid wake entry 0 in partition " + farm},
          {"a child earlier than its parent",
           [&](Kennel&, const std::string& dir) {
             // Entry 1 has entry 0 as its parent in the binary heap, and 6 under 7 breaks the
             // order. The entry is refused by its position in the array, with no attempt to
             // rebuild the heap.
             wakes(dir, R"([{"Handle": )" + dog0 + R"(, "When": 7}, {"Handle": )" + dog1 + R"(, "When": 6}])");
           },
           "checkpoint: invalid wake entry 1 in partition " + farm},
          {"a row past the active rows",
           [&](Kennel&, const std::string& dir) {
             // Turn 8 under turn 7 keeps the heap order, so the refusal is due to row 2, one past
             // the two active dogs.
             wakes(dir, R"([{"Handle": )" + dog0 + R"(, "When": 7}, {"Handle": {"MachineIdx": )" + dogs +
                            R"(, "Row": 2}, "When": 8}])");
           },
           "checkpoint: invalid wake entry 1 in partition " + farm},
          {"a missing future wake", [&](Kennel&, const std::string& dir) { wakes(dir, "[]"); },
           "checkpoint: missing future wake for {MachineIdx:" + dogs + " Row:0} in partition " + farm},
          {"a wake at the restored turn",
           [&](Kennel& k, const std::string& dir) {
             // Both sides are set to turn 3: the entity through a new save, then the queue by an
             // edit, which has to come second because the save rewrites the file. They agree, yet
             // the restore refuses them, since a wake must lie after the restored turn 3.
             k.t.run->Store->Archetype(k.dog)->nextWakeAt(0) = 3;
             ASSERT_THAT(WriteCheckpoint(k.t.run.get(), dir), IsOk());
             wakes(dir, R"([{"Handle": )" + dog0 + R"(, "When": 3}])");
           },
           "checkpoint: missing future wake for {MachineIdx:" + dogs + " Row:0} in partition " + farm},
          {"a tick worklist in an event partition",
           [&](Kennel&, const std::string& dir) {
             // Even a single watermark of 0, which enrols no row, is refused.
             editScheduling(dir, [&](Json& j) { j["partitions"][probe.farm]["enrolled"] = {0}; });
           },
           "checkpoint: event partition " + farm + " carries a tick worklist"},
      });
  // A passive dog needs no wake entry, whatever its next wake.
  Kennel k(eventKennel());
  sleepAllButDog0(k);
  // Set after the general sleep, which would otherwise overwrite it. Turn 5 is a future wake with
  // no heap entry and would be refused if the dog were not made passive.
  k.t.run->Store->Archetype(k.dog)->nextWakeAt(1) = 5;
  k.t.View({k.dog, 1}).SetPassive();
  ot::testing::ScratchDir scratch;
  ASSERT_THAT(WriteCheckpoint(k.t.run.get(), scratch.path().string()), IsOk());
  EXPECT_THAT(ReadCheckpoint(scratch.path().string(), k.t.cfg), IsOk());
}

TEST(RunCheckpoint, OtherFormatVersionsAreRecognisedThroughEveryWrapping) {
  Kennel k;
  ot::testing::ScratchDir scratch;
  const std::string dir = (scratch.path() / "c").string();
  ASSERT_THAT(WriteCheckpoint(k.t.run.get(), dir), IsOk());
  // The archive lies beside the saved folder, not in it, so zipping again doesn't pack the earlier
  // archive.
  const std::string archive = (scratch.path() / "c.zip").string();
  ASSERT_THAT(fsutil::ZipDir(dir, archive), IsOk());
  EXPECT_THAT(CheckpointFlushing(archive), ::testing::Optional(false));
  // The versions on either side of the supported 5 are tried, so both an older and a newer
  // checkpoint must be recognised.
  for (int version : {4, 6}) {
    SCOPED_TRACE(version);
    std::string text = readAll(dir + "/manifest.json");
    // The 19 characters are the quoted name, the colon, the space and one digit, which works for
    // single-digit versions only. If the manifest were spaced differently the search would find
    // nothing and the replace would throw.
    text.replace(text.find("\"format_version\": 5"), 19, "\"format_version\": " + std::to_string(version));
    std::ofstream(dir + "/manifest.json", std::ios::trunc) << text;
    // The archive is a copy, so it has to be made again before it shows the changed manifest.
    ASSERT_THAT(fsutil::ZipDir(dir, archive), IsOk());
    Result<bool> flushing = CheckpointFlushing(archive);
    ASSERT_FALSE(flushing.ok());
    // The sentinel must be found through the path and manifest wrapping, because callers tell this
    // case apart by identity and not by the text.
    EXPECT_TRUE(Is(flushing.error(), ErrCheckpointFormat));
    EXPECT_EQ(flushing.error().message(),
              "checkpoint: " + archive + ": invalid checkpoint manifest manifest.json: checkpoint format version " +
                  std::to_string(version) + " is not supported by this reader (want 5)");
    Result<std::unique_ptr<Experiment>> read = ReadCheckpoint(dir, k.t.cfg);
    ASSERT_FALSE(read.ok());
    EXPECT_TRUE(Is(read.error(), ErrCheckpointFormat));
    // Version 5 is put back so that the next pass finds the text it searches for, and so that the
    // manifest can be read again by the scheduling edit after the loop.
    text.replace(text.find("\"format_version\": "), 19, "\"format_version\": 5");
    std::ofstream(dir + "/manifest.json", std::ios::trunc) << text;
  }
  // The scheduling file's own version is a different error, not the manifest's.
  editScheduling(dir, [](Json& j) { j["format_version"] = 4; });
  Result<std::unique_ptr<Experiment>> read = ReadCheckpoint(dir, k.t.cfg);
  ASSERT_FALSE(read.ok());
  // Callers that test for the manifest's sentinel will not match this failure; they have to look
  // for the typed mismatch, which holds both versions.
  EXPECT_FALSE(Is(read.error(), ErrCheckpointFormat));
  const auto* typed = As<SchedulingFormatMismatchError>(read.error());
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->Got, 4);
  EXPECT_EQ(typed->Want, 5);
  EXPECT_EQ(ReadCheckpoint(dir, nullptr).error().message(), "checkpoint: nil config");
}

TEST(SchedulingFile, ReadsLenientlyButStrictlyTyped) {
  ot::testing::ScratchDir scratch;
  const std::string dir = scratch.path().string();
  // Member names in any case, unknown members ignored, a dimension index of -1 written unsigned.
  std::ofstream(dir + "/scheduling.json") << R"({"FORMAT_VERSION": 5, "Seed": 18446744073709551615, "extra": [1],
    "partitions": [{"ID": 0, "worklist": [{"machineidx": 1, "ROW": 2}],
      "future_queue": [{"recipient": {"machine_idx": 1, "row": 0}, "when": 4, "message": {"id": 9, "name_idx": 0,
        "payload": [{"kind": 2, "taxonomy": -1, "d": 18446744073709551615}]}},
        {"recipient": {"machine_idx": 1, "row": 1}, "when": 5}]}]})";
  // The file is read on its own, with no manifest, config or store, so handles such as machine 1
  // row 2 aren't checked against anything at this level.
  Result<SchedulingState> s = ReadSchedulingFile(dir);
  ASSERT_THAT(s, IsOk());
  // The seed uses the full unsigned 64-bit range. Going through a signed integer or a double would
  // lose this value.
  EXPECT_EQ(s->Seed, UINT64_MAX);
  ASSERT_EQ(s->Partitions.size(), 1u);
  EXPECT_EQ(s->Partitions[0].Worklist, (std::vector<EntityHandle>{{1, 2}}));
  ASSERT_EQ(s->Partitions[0].FutureQueue.size(), 2u);
  // The number in the file is 2 to the power 64 minus 1, whose 64 bits read as a signed integer
  // are -1.
  EXPECT_EQ(s->Partitions[0].FutureQueue[0].Msg->Payload[0].D, -1);
  ASSERT_NE(s->Partitions[0].FutureQueue[1].Msg, nullptr);  // reading always builds a message
  // The -1 goes back out as the unsigned 64-bit number.
  EXPECT_THAT(EncodeSchedulingState(*s), HasSubstr(R"("d": 18446744073709551615)"));

  // Leniency covers names and absent members, not types: a turn written as a string is refused
  // even though its text is a number.
  std::ofstream(dir + "/scheduling.json", std::ios::trunc) << R"({"format_version": 5, "turn": "3"})";
  Result<SchedulingState> typed = ReadSchedulingFile(dir);
  ASSERT_FALSE(typed.ok());
  EXPECT_THAT(typed.error().message(), StartsWith("decoding scheduling state \"" + dir + "/scheduling.json\": "));

  // The version alone is enough to refuse the file, and the message gives the path along with the
  // version found and the one wanted.
  std::ofstream(dir + "/scheduling.json", std::ios::trunc) << R"({"format_version": 4})";
  EXPECT_EQ(ReadSchedulingFile(dir).error().message(),
            "invalid scheduling state \"" + dir +
                "/scheduling.json\": scheduling state format version 4 is not supported by this reader (want 5)");

  random::Pcg pcg(1, 2);
  EXPECT_THAT(RestorePcgState(EncodePcgState(pcg), pcg), IsOk());
  EXPECT_EQ(RestorePcgState("cGNnOgAAAAAAAAAAAAAAAAAAAA==", pcg).error().message(),
            "invalid PCG encoding");  // 19 bytes
  EXPECT_EQ(RestorePcgState("", pcg).error().message(), "invalid PCG encoding");
}

}  // namespace
}  // namespace ot::runtime
