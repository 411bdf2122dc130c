// The environment part of a generated scenario: a grid, or a topology of nodes laid out as a
// grid and linked as a lattice, with layers, walls (on a grid) and rules, the
// location fields of its machines, what their expressions read of it and the actions they take
// on it (moves and layer writes).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/testgen/generator_parts.h"

namespace ot::testgen {

struct EnvironmentPlan {
  struct Layer {
    std::string Name{};
    bool Float = false;
  };
  int64_t Rows = 0;  // of the grid, or of the grid layout of a topology's nodes
  int64_t Cols = 0;
  bool Topology = false;        // nodes laid out as a grid and linked as a lattice, or a network
  bool Network = false;         // a topology whose nodes and edges are read from CSV files
  int64_t Nodes = 0;            // the nodes of a network, "n0" and on
  bool Directed = false;        // the topology's edges run one way
  bool Torus = false;           // the grid wraps, or the lattice links its last row and column to the first
  bool Map = false;             // a grid drawn as a character map, with the marker "home"
  bool Moore = false;           // eight neighbours, or a lattice linking diagonals too
  std::vector<Layer> Layers{};  // the wall layer among them
  std::string Wall{};           // the blocking layer; empty for none
  std::vector<bool> Tracked{};  // by machine: its location field is its tracked position
  bool Rules = false;           // the environment has rules (never under the event clock)
};

// The environment of the scenario of `seed` with `machines` machines, from draws of its own so
// that scenarios without one stay as they were; none for most seeds.
std::optional<EnvironmentPlan> DrawEnvironment(uint64_t seed, int64_t machines, bool eventClock);

// The scenario's "environment:" block; a network's files go into `files` by name.
std::string EnvironmentBlock(uint64_t seed, const EnvironmentPlan& env, std::map<std::string, std::string>& files);

// The scenario's "export:" block asking for snapshots of the environment at some interval, or
// nothing, from draws of its own.
std::string SnapshotSettings(uint64_t seed);

// The "locations:" block of machine `machine`'s fields: its location field "pos".
std::string LocationFields(Dice& d, const EnvironmentPlan& env, int64_t machine);

// Where a spawn places its child, as the override of the child's "pos": the spawner's place, a
// fixed place or one drawn.
std::string SpawnPlace(Dice& d, const EnvironmentPlan& env);

// What the expressions of machine `machine` may read of the environment.
std::vector<std::string> EnvironmentReads(Dice& d, const EnvironmentPlan& env, int64_t machine);

// Some actions of machine `machine` on the environment, each a YAML flow mapping; `fields` are
// the machine's own int and float fields.
std::vector<std::string> EnvironmentActions(Dice& d, const EnvironmentPlan& env, int64_t machine,
                                            const std::vector<FieldSpec>& fields);

}  // namespace ot::testgen
