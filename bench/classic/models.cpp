/*
 * Builds the list of six models on the first call and returns that one list.
 */
#include "bench/classic/classic.h"

namespace ot::classic {

const std::vector<Model>& Models() {
  static const auto* models = new std::vector<Model>{
      Segregation(), PredatorPrey(), NetworkEpidemic(), ForestFire(), BirthsAndDeaths(), ServerQueue(),
  };
  return *models;
}

}  // namespace ot::classic
