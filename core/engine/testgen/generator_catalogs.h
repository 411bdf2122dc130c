// The catalogs of a scenario and what its machines make of them: fields drawn from a catalog's
// entries or copied from an attribute of the entry drawn, field families with one member per
// entry, and the conditions and updates that pick a member through a bracket (by an own
// field, a payload key or a field of the sender) or write every member.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/engine/testgen/generator_parts.h"

namespace ot::testgen {

// One catalog: its entries, the numeric attributes that at least one entry holds, its text
// attributes and the texts they hold.
struct CatalogPlan {
  std::string Name{};
  int64_t Entries = 0;
  std::vector<FieldSpec> Attributes{};  // by name; Float for a real attribute
  std::vector<std::string> Texts{};     // the text attributes
  std::vector<std::string> Labels{};    // the texts the entries hold
  std::string YAML{};                   // its entries or its file, under the root's "catalog:"
  std::string File{};                   // the JSON-lines file beside the scenario; empty inline
  std::string JSONL{};                  // the file's entries
};

// The scenario's catalogs, drawn from `seed` alone; none in most scenarios.
std::vector<CatalogPlan> DrawCatalogs(uint64_t seed);

// The machine's catalog fields and families, or none; the numeric attribute fields join
// `m.Paths`, and the fields drawn, the text attribute fields (with the texts of their catalog)
// and the families are kept in `m.Picks`, `m.CatalogTexts` and `m.Families`.
std::string CatalogFields(Dice& d, Shape& m, const std::vector<CatalogPlan>& catalogs);

// A condition on a member of one of the machine's families chosen by a bracket, or on a text
// attribute's field, in an event (`msg` -1) or a handler of message `msg`; none when the
// machine has neither.
std::string CatalogCondition(Dice& d, const Shape& m, int64_t msg);

// Updates of a member chosen by a bracket, or of every member, each line starting with `indent`.
void FamilyActions(Dice& d, std::string& out, const Shape& m, int64_t msg, const std::string& indent);

// The root block of the catalogs, or none; the files of those read from one join `files`.
std::string CatalogBlock(const std::vector<CatalogPlan>& catalogs, std::map<std::string, std::string>& files);

}  // namespace ot::testgen
