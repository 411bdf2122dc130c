// The experiment facade seen through ExperimentView: what the document renders and saves read of
// a real experiment. Entity fields come back from the facade as int64, double, text or nothing
// and are handed to the templates as the same values.
//
//   artifacts::FacadeView view(*experiment);
//   artifacts::DocumentRequest req{.Experiment = &view, ...};
//
// The view holds a reference: the experiment must outlive it. Every read takes the facade's own
// locks, so the view is as thread-safe as the experiment.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/experiment/experiment.h"
#include "features/artifacts/artifacts.h"

namespace ot::artifacts {

class FacadeView : public ExperimentView {
 public:
  explicit FacadeView(const experiment::Experiment& experiment) : experiment_(experiment) {}

  std::string Dir() const override { return experiment_.Dir(); }
  std::string ScenarioDir() const override { return experiment_.ScenarioDir(); }
  bool ReadOnly() const override { return experiment_.ReadOnly(); }
  const model::Config* Scenario() const override { return &experiment_.Config(); }
  Result<docgen::Instance> EntityDetail(std::string_view machine, std::string_view id) const override;
  Result<std::vector<docgen::Instance>> LiveInstances(std::string_view machine, int limit) const override;

 private:
  const experiment::Experiment& experiment_;
};

// One entity's fields as template values: int64, double, text and bool kept, anything else nil.
docgen::Instance InstanceOfFields(const experiment::FieldDict& fields);

}  // namespace ot::artifacts
