// A small experiment for the tests: a Customer machine whose photo field comes from an album,
// and live customers kept in memory.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/testing/scratch_dir.h"
#include "features/artifacts/artifacts.h"
#include "features/docgen/image.h"

namespace ot::artifacts::testing {

// Keeps its entities in `live`, which tests fill directly or through AddCustomer and which both
// read methods search by machine name. Order is in the scenario but starts without entities, so a
// test can cover a known machine that has nothing live.
class FakeExperiment : public ExperimentView {
 public:
  FakeExperiment() {
    std::filesystem::create_directories(root_.path() / "experiment");
    std::filesystem::create_directories(root_.path() / "scenario");
    model::StateMachine customer;
    customer.Name = "Customer";
    customer.Fields.push_back(model::Field{.Name = "photo", .Func = "asset", .Album = "photos"});
    config_.StateMachines.push_back(customer);
    // The value is the machine's position in StateMachines, so it must follow the order of the
    // push_back calls: Customer 0, Order 1.
    config_.StateMachineIndex["Customer"] = 0;
    model::StateMachine order;
    order.Name = "Order";
    config_.StateMachines.push_back(order);
    config_.StateMachineIndex["Order"] = 1;
    auto assets = std::make_shared<model::AssetMap>();
    (*assets)["photos"] =
        model::AssetSpec{.Name = "photos", .Prefix = "photo", .Format = "png", .Width = 64, .Height = 64, .Count = 12};
    config_.Assets = assets;
  }

  std::map<std::string, std::vector<docgen::Instance>, std::less<>> live;
  bool read_only = false;

  void AddCustomer(const std::string& id, const std::string& name, const std::string& photo = "") {
    docgen::Instance c{{"ID", id}, {"name", name}};
    // Without a photo the member is left out entirely, not stored as an empty text.
    if (!photo.empty()) c["photo"] = photo;
    live["Customer"].push_back(std::move(c));
  }

  std::string Dir() const override { return (root_.path() / "experiment").string(); }
  std::string ScenarioDir() const override { return (root_.path() / "scenario").string(); }
  bool ReadOnly() const override { return read_only; }
  const model::Config* Scenario() const override { return &config_; }
  Result<docgen::Instance> EntityDetail(std::string_view machine, std::string_view id) const override {
    auto it = live.find(machine);
    if (it != live.end()) {
      // Iterates by copy, so current_state goes into the returned entity while the one in `live`
      // stays without it.
      for (docgen::Instance one : it->second) {
        if (tmpl::Print(one["ID"]) == id) {
          one["current_state"] = "active";
          return one;
        }
      }
    }
    return Fail("entity not found");
  }
  Result<std::vector<docgen::Instance>> LiveInstances(std::string_view machine, int limit) const override {
    std::vector<docgen::Instance> out;
    if (auto it = live.find(machine); it != live.end()) {
      for (const docgen::Instance& one : it->second) {
        // Checked before adding, so a limit of 0 or below gives an empty list; the signed cast
        // keeps a negative limit from turning into a huge unsigned one.
        if (static_cast<int>(out.size()) >= limit) break;
        out.push_back(one);
      }
    }
    return out;
  }

 private:
  ot::testing::ScratchDir root_{"ot-artifacts"};
  model::Config config_;
};

}  // namespace ot::artifacts::testing
