// A second suite of classic models, each written the several ways a user might write it, beside a
// plain hand-written twin of the same rules.
//
//   for (const classic::Model& m : classic::Models()) {
//     for (const classic::Formulation& f : m.Formulations) {
//       classic::Scenario s = f.Build(m.SmallSize, /*seed=*/1);  // the YAML and its files
//       ...
//     }
//     std::unique_ptr<classic::Twin> twin = m.MakeTwin(m.SmallSize, /*seed=*/1);
//     twin->Run(m.SmallTurns);
//     double figure = twin->Outcome();   // compared with m.EngineOutcome(run, size) of each formulation
//   }
//
// A model's size is one number whose meaning the model gives (the side of a grid, a population).
// The `seed` of Build and MakeTwin fixes the data both sides share (a contact network, the
// initial cells of a seed file); the engine's own draws come from the scenario's run seed and
// the twin's from its seed, so the two agree on the outcome, not on every entity.
// Everything here is plain data and functions, used from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/runtime/experiment.h"

namespace ot::classic {

// A scenario as a user would write it: the document and the files beside it.
struct Scenario {
  std::string Yaml;
  std::vector<std::pair<std::string, std::string>> Files;  // file name, content
};

// One way of writing a model.
struct Formulation {
  std::string Name;         // short, for benchmark names: "neighbour_chains"
  std::string Description;  // what distinguishes it, for the README and failure messages
  std::function<Scenario(int64_t size, uint64_t seed)> Build;
};

// The hand-written twin of a model's rules: structs and loops, no engine.
class Twin {
 public:
  virtual ~Twin() = default;
  virtual void Run(int64_t turns) = 0;
  // The figure the model is known for, on the same scale as the model's EngineOutcome.
  virtual double Outcome() const = 0;
  // Entity steps (or cell updates, for a model of cells) taken so far.
  virtual int64_t Steps() const = 0;
};

struct Model {
  std::string Name;
  std::string Outcome;  // what the figure says, for failure messages
  int64_t SmallSize = 0, BenchSize = 0;
  int64_t SmallTurns = 0, BenchTurns = 0;
  std::vector<Formulation> Formulations;
  std::function<double(const runtime::Experiment&, int64_t size)> EngineOutcome;
  std::function<std::unique_ptr<Twin>(int64_t size, uint64_t seed)> MakeTwin;
  // The outcome the model is known for lies in [Low, High] on both sides, and the engine's
  // figure lies within `Within` of the twin's (both at the small size).
  double Low = 0, High = 0, Within = 0;
};

// The suite, in a fixed order.
const std::vector<Model>& Models();

// The models, one per file.
Model Segregation();
Model PredatorPrey();
Model NetworkEpidemic();
Model ForestFire();
Model BirthsAndDeaths();
Model ServerQueue();

// The births-and-deaths model with its machine repeated `copies` times (Organism0, Organism1,
// ...), the population split among them: machines that share nothing, a partition each. `way`
// is the formulation's position in the model's list.
Scenario BirthsAndDeathsCopies(int way, int64_t population, int copies);

}  // namespace ot::classic
