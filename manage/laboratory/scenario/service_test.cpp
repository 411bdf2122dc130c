// The service's construction, the checks that a scenario may change now, the config path, the
// source with its declared files, the editor's validation answer and moves.
#include "manage/laboratory/scenario/scenario_fixture_test.h"

namespace ot::labscenario {
namespace {

// Two machines each declare their own load_file, so a test can supply one of the files and leave
// the other out.
constexpr std::string_view kFrontDesk = R"(type: ostrel_scenario
name: Front desk
state_machines:
  Desk:
    load_file: desks.csv
    init_state: Open
    messages_accepted:
      - message: ask
        handlers:
          - name: answer
            actions: [{type: emit_message, target: sender, message: reply}]
    states:
      Open: {}
  Clerk:
    load_file: clerks.csv
    init_state: Working
    reference: [{name: desk, entity: Desk}]
    states:
      Working:
        events:
          - name: ask
            actions: [{type: passivate}, {type: emit_message, target: desk, message: ask}, {type: transition, state: Home}]
        probabilities: [[0.5, 0.5]]
      Home: {terminal: true}
)";

using ServiceTest = ScenarioTest;

// Drops one dependency at a time and expects the message of the group it belongs to.
TEST_F(ServiceTest, NewRefusesMissingPartsWithTheirMessages) {
  constexpr std::string_view kStores = "scenario: root and concrete stores are required";
  constexpr std::string_view kCallbacks = "scenario: every registry callback is required";
  struct Case {
    std::string name;
    std::function<void(Dependencies&)> drop;
    std::string_view error;
  };
  // The first case removes the root and a callback together, which pins the order of the two
  // checks: the stores message must win.
  const std::vector<Case> cases = {
      {"root_even_without_callbacks",
       [](Dependencies& d) {
         d.Root.clear();
         d.SyncContent = nullptr;
       },
       kStores},
      {"labs", [](Dependencies& d) { d.Labs = nullptr; }, kStores},
      {"content_moves", [](Dependencies& d) { d.ContentMoves = nullptr; }, kStores},
      {"evict", [](Dependencies& d) { d.Evict = nullptr; }, kCallbacks},
      {"scenario_experiment", [](Dependencies& d) { d.ScenarioExperiment = nullptr; }, kCallbacks},
      {"admit", [](Dependencies& d) { d.AdmitExperiment = nullptr; }, kCallbacks},
      {"register", [](Dependencies& d) { d.RegisterExperiment = nullptr; }, kCallbacks},
      {"delete_experiment", [](Dependencies& d) { d.DeleteExperiment = nullptr; }, kCallbacks},
      {"changed", [](Dependencies& d) { d.Changed = nullptr; }, kCallbacks},
      {"sync_content", [](Dependencies& d) { d.SyncContent = nullptr; }, kCallbacks},
      {"await", [](Dependencies& d) { d.AwaitExperiments = nullptr; }, kCallbacks},
  };
  for (const Case& c : cases) {
    // Each case starts from a full set, because drop changes it and New takes it over.
    Dependencies deps = Deps();
    c.drop(deps);
    EXPECT_THAT(Service::New(std::move(deps)), StatusIs(std::string(c.error))) << c.name;
  }
  // Dataset is the one part tried here that may stay empty without New refusing.
  Dependencies without_dataset = Deps();
  without_dataset.Dataset = {};
  EXPECT_THAT(Service::New(std::move(without_dataset)), IsOk());
}

// Starts from a scenario that may be changed, then breaks one condition at a time and restores it,
// so each refusal can only come from that condition.
TEST_F(ServiceTest, ChangesNeedSettledRowsWithReadyContent) {
  const LiveScenario live = Herd();
  ASSERT_THAT(service->MutableScenario(ctx, live), IsOk());
  // The permission sits on the live object, not in the rows, so the same scenario is refused when
  // held with read access only.
  EXPECT_THAT(service->MutableScenario(ctx, Herd({.Read = true})), StatusIs(models::ErrReadOnly.message()));

  // A workbench moved to another lab is no longer found through the lab it was read with.
  models::Lab other = Lab("other");
  ASSERT_THAT(db_->Exec(ctx, "UPDATE workbenches SET lab_id = $1 WHERE id = $2", {other.ID.String(), dev.ID.String()}),
              IsOk());
  // Both calls still pass the old lab and workbench. The reread finds the workbench under "other"
  // while the lab looked up is the old one, and the mismatch reads as not found.
  EXPECT_THAT(service->MutableWorkbench(ctx, {lab, dev}), StatusIs(models::ErrNotFound.message()));
  EXPECT_THAT(service->MutableScenario(ctx, live), StatusIs(models::ErrNotFound.message()));
  // Puts the workbench back, or every check below would stop at the lab mismatch.
  ASSERT_THAT(db_->Exec(ctx, "UPDATE workbenches SET lab_id = $1 WHERE id = $2", {lab.ID.String(), dev.ID.String()}),
              IsOk());

  struct Case {
    std::string table, id;
  };
  // Each of the three levels blocks a change on its own: a moving lab is enough even when
  // workbench and scenario are ready.
  for (const Case& c : std::vector<Case>{
           {"labs", lab.ID.String()}, {"workbenches", dev.ID.String()}, {"scenarios", herd.ID.String()}}) {
    Force(c.table, "content_state = 'moving', pending_slug = 'elsewhere'", c.id);
    EXPECT_THAT(service->MutableScenario(ctx, live), StatusIs(models::ErrContentNotMutable.message())) << c.table;
    // Settles the row again so that the next round has only its own table moving.
    Force(c.table, "content_state = 'ready', pending_slug = NULL", c.id);
  }
  // A scenario being deleted answers as not found rather than as not mutable.
  Force("scenarios", "lifecycle_state = 'deleting'", herd.ID.String());
  EXPECT_THAT(service->MutableScenario(ctx, live), StatusIs(models::ErrNotFound.message()));
}

// Walks through the fallback in order: a valid row, an invalid row with no marker, a good marker,
// a marker whose file is gone, neither file, and a malformed marker.
TEST_F(ServiceTest, ConfigPathFallsBackForAnInvalidRowOnly) {
  // The text lost its type line, and there is no marker.
  Put("acme/dev/herd/herd.yaml", "name: herd\n");
  EXPECT_THAT(Herd().ConfigPath(), StatusIs(HasSubstr("no scenario config in")));
  Force("scenarios", "invalid = true", herd.ID.String());
  // The file is the same as before; only the invalid flag lets its path be returned.
  EXPECT_EQ(*Herd().ConfigPath(), Folder() + "/herd.yaml");
  // The marker names the config when it exists.
  Put("acme/dev/herd/custom.yml", "name: herd\n");
  Put("acme/dev/herd/.scenario-config", "custom.yml");
  // herd.yaml is still in the folder, so this also shows that the marker goes before the
  // scenario's name.
  EXPECT_EQ(*Herd().ConfigPath(), Folder() + "/custom.yml");
  // A marker naming no file, or no file named after the scenario: the finder's error.
  fs::remove(Folder() + "/custom.yml");
  // herd.yaml still exists here, yet it is not tried: the name counts only when there is no marker
  // at all.
  EXPECT_THAT(Herd().ConfigPath(), StatusIs(HasSubstr("no scenario config in")));
  fs::remove(Folder() + "/.scenario-config");
  fs::remove(Folder() + "/herd.yaml");
  EXPECT_THAT(Herd().ConfigPath(), StatusIs(HasSubstr("no scenario config in")));
  // A marker that is not one plain YAML file name is refused.
  Put("acme/dev/herd/.scenario-config", "../../other.yaml");
  // Only the refusal is checked, since this error comes from reading the marker and not from the
  // finder.
  EXPECT_FALSE(Herd().ConfigPath().ok());
}

// Covers both sides of ReadSource: a missing declared file shortens the list, while a missing
// config fails the whole call.
TEST_F(ServiceTest, ReadSourceCarriesTheDeclaredFilesThatCanBeRead) {
  models::Scenario desk = NamedScenario(dev, "front-desk", "Front desk");
  Put("acme/dev/front-desk/front_desk.yaml", kFrontDesk);
  Put("acme/dev/front-desk/desks.csv", "id\nd1\n");
  // clerks.csv is missing: left out without an error.
  auto source = Live(desk).ReadSource();
  ASSERT_THAT(source, IsOk());
  EXPECT_EQ(source->YAML, kFrontDesk);
  // Two files are declared and one exists, so exactly one comes back, under the name the config
  // gave it.
  ASSERT_EQ(source->Files.size(), 1u);
  EXPECT_EQ(source->Files[0].Path, "desks.csv");
  EXPECT_EQ(source->Files[0].Data, "id\nd1\n");
  // No config was put into this scenario's folder, so there is no text to return and the error
  // names the scenario.
  EXPECT_THAT(Herd().ReadSource(), StatusIs(StartsWith("reading scenario " + herd.ID.String() + " config: ")));
}

// ContentRoot has no error to return, so a slug that cannot form a folder name shows up as an
// empty string that callers must check for.
TEST_F(ServiceTest, ContentRootIsEmptyWhenTheFolderCannotBeNamed) {
  EXPECT_EQ(Herd().ContentRoot(), Folder());
  models::Scenario row = herd;
  row.Slug = models::Slug("../escape");
  EXPECT_EQ(service->NewScenario(lab, dev, row, {.Read = true}).ContentRoot(), "");
}

TEST_F(ServiceTest, EditorValidationSortsIssuesOrReportsTheParseFailure) {
  // The rules are static because an issue reaches its rule through a pointer, so the rule has to
  // outlive the issue.
  static constexpr issue::Rule kWarn{.Code = "W1", .Severity = issue::Severity::kWarning, .Description = "careful"};
  static constexpr issue::Rule kInfo{.Code = "I1", .Severity = issue::Severity::kInfo, .Description = "fyi"};
  static constexpr issue::Rule kErr{.Code = "E1", .Severity = issue::Severity::kError, .Description = "broken"};
  const issue::IssueList warnings{issue::New(kWarn), issue::New(kInfo)};
  // The refusal is a ValidationError, so the issues are sorted and, with no error among them, the
  // answer is valid despite the refusal.
  ValidationResponse ok = EditorValidation(warnings, MakeValidationError(warnings, nullptr));
  EXPECT_TRUE(ok.Valid);
  EXPECT_EQ(ok.Warnings.size(), 1u);
  EXPECT_EQ(ok.Info.size(), 1u);
  EXPECT_EQ(ok.JSON().find("parse_error"), std::string::npos);
  EXPECT_FALSE(EditorValidation({issue::New(kErr)}, std::nullopt).Valid);

  // The same warnings are passed with a plain error, and they must not appear: a parse failure
  // replaces the issue lists.
  ValidationResponse parse = EditorValidation(warnings, Error::New("yaml: line 2: did not find expected key"));
  EXPECT_FALSE(parse.Valid);
  EXPECT_EQ(parse.ParseError, "yaml: line 2: did not find expected key");
  EXPECT_TRUE(parse.Warnings.empty());
  // Compares the whole text, which fixes the key order and the absence of empty groups.
  EXPECT_EQ(parse.JSON(), R"({"valid":false,"parse_error":"yaml: line 2: did not find expected key"})");

  EXPECT_EQ(ValidationError{}.Error(), "config validation failed");
  EXPECT_EQ((ValidationError{{issue::New(kErr), issue::New(kWarn)}, nullptr}.Error()),
            "config validation failed with 2 issue(s):\n  broken\n  careful");
}

// Tries two refused moves before the good one, so the later checks also prove that a refusal
// leaves nothing behind.
TEST_F(ServiceTest, MoveReslugsTheFolderAndTheObject) {
  Put("acme/dev/herd/herd.yaml", kHerd);
  LiveScenario reader = Herd({.Read = true});
  EXPECT_THAT(reader.Move(ctx, S("cattle")), StatusIs(models::ErrReadOnly.message()));
  LiveScenario live = Herd();
  // Occupies the target slug, so the next move fails on the name and not on permission.
  NamedScenario(dev, "taken", "taken");
  EXPECT_THAT(live.Move(ctx, S("taken")), StatusIs(HasSubstr(models::ErrContentNotMutable.message())));
  EXPECT_EQ(live.Slug(), S("herd"));
  ASSERT_THAT(live.Move(ctx, S("cattle")), IsOk());
  EXPECT_EQ(live.Slug(), S("cattle"));
  EXPECT_EQ(live.ContentRoot(), Folder("acme/dev/cattle"));
  // The folder is renamed but the config inside keeps its file name, herd.yaml.
  EXPECT_EQ(Get("acme/dev/cattle/herd.yaml"), kHerd);
  // Exactly one event is expected after three attempts: neither refused move announced a change.
  EXPECT_EQ(recorder.With("changed"), (std::vector<std::string>{"changed " + herd.ID.String() + " name"}));
  EXPECT_EQ(live.StudioPath(), "/acme/dev/cattle/");
  EXPECT_EQ(live.RESTPath(), "/scenarios/acme/dev/cattle");
}

}  // namespace
}  // namespace ot::labscenario
