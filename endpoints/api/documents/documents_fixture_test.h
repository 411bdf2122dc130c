// The documents routes beside the scenario routes (which deploy the scenarios they act on) on
// one real loopback listener over the real registry and PostgreSQL.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "endpoints/api/documents/handlers.h"
#include "endpoints/api/scenario/scenario_fixture_test.h"

namespace ot::documentsapi::testing {

namespace fs = std::filesystem;
using scenario::testing::Answer;

inline constexpr std::string_view kCowSpecs = R"(version: 1
documents:
  - name: cow_card
    title: "Cow {{.ID}}"
    entity: Cow
    sections:
      - {type: fields, heading: Cow, fields: [{key: ID}]}
  - name: ox_card
    title: "Ox {{.ID}}"
    entity: Ox
    sections:
      - {type: fields, heading: Ox, fields: [{key: ID}]}
)";

class DocumentsTest : public scenario::testing::ScenarioRoutesTest {
 protected:
  void SetUp() override {
    ScenarioRoutesTest::SetUp();
    if (HasFatalFailure()) return;
    // Registered before the first request reaches the listener.
    documents = std::make_unique<Handlers>(*core);
    ASSERT_TRUE(documents->RegisterRoutes(mux).ok());
    Answer created = Deploy(scenario::testing::Herd("herd"), ada_token);
    ASSERT_EQ(created.status, 201) << created.body;
    path = PathOf(created);
    folder = Folder(path);
    Settle();
  }
  void TearDown() override {
    ScenarioRoutesTest::TearDown();
    documents.reset();
  }

  // The one experiment of ada's workbench, the herd's default one.
  std::string ExperimentID() {
    auto ids = set.Experiments->ListIDsByWorkbenchID(ctx, ada_home.ID);
    EXPECT_TRUE(ids.ok() && ids->size() == 1);
    return ids.ok() && !ids->empty() ? ids->front().String() : "";
  }
  // The folder of that experiment under the scenario's experiments folder.
  fs::path ExperimentFolder() {
    for (const auto& entry : fs::directory_iterator(folder / "experiments")) {
      if (entry.is_directory()) return entry.path();
    }
    return {};
  }
  static void Put(const fs::path& file, std::string_view bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }

  std::unique_ptr<Handlers> documents;
  std::string path;  // "/scenarios/acme/ada/herd"
  fs::path folder;
};

}  // namespace ot::documentsapi::testing
