#include "core/engine/faker/registry.h"

#include <algorithm>
#include <iterator>

#include "core/engine/faker/generators.h"

namespace ot::faker {
namespace {

// One line per generator, sorted by name (checked below). Names are what templates write
// between the braces; list and record types make a template fail the scalar check.
constexpr GeneratorSpec kGenerators[] = {
    {"address", "AddressInfo", GenAddress},
    {"bool", "bool", GenBool},
    {"city", "string", GenCity},
    {"color", "string", GenColour},
    {"company", "string", GenCompany},
    {"country", "string", GenCountry},
    {"date", "time", GenDate},
    {"email", "string", GenEmail},
    {"firstname", "string", GenFirstName},
    {"float64range", "float64", GenFloat64Range},
    {"hexcolor", "string", GenHexColour},
    {"jobtitle", "string", GenJobTitle},
    {"lastname", "string", GenLastName},
    {"name", "string", GenName},
    {"number", "int", GenNumber},
    {"phone", "string", GenPhone},
    {"postcode", "string", GenPostcode},
    {"sentence", "string", GenSentence},
    {"street", "string", GenStreet},
    {"uuid", "string", GenUUID},
    {"word", "string", GenWord},
    {"words", "[]string", GenWords},
    {"year", "int", GenYear},
};

constexpr bool ByName(const GeneratorSpec& a, const GeneratorSpec& b) { return a.name < b.name; }
static_assert(std::ranges::is_sorted(kGenerators, ByName), "keep the generator table sorted by name");
static_assert(std::ranges::adjacent_find(kGenerators, {}, &GeneratorSpec::name) == std::end(kGenerators),
              "generator names must be unique");

}  // namespace

bool IsScalarType(std::string_view type) { return std::ranges::find(kScalarTypes, type) != std::end(kScalarTypes); }

bool IsNumericType(std::string_view type) { return std::ranges::find(kNumericTypes, type) != std::end(kNumericTypes); }

const GeneratorSpec* FindGenerator(std::string_view name) {
  // A binary search with the byte compare written out: names are a few bytes long, and renders
  // look a generator up for every token, so a library compare call per step would dominate.
  size_t low = 0;
  size_t high = std::size(kGenerators);
  while (low < high) {
    const size_t mid = (low + high) / 2;
    const std::string_view candidate = kGenerators[mid].name;
    size_t i = 0;
    while (i < candidate.size() && i < name.size() && candidate[i] == name[i]) ++i;
    if (i == candidate.size() && i == name.size()) return &kGenerators[mid];
    const bool candidate_before =
        i == candidate.size() ||
        (i < name.size() && static_cast<unsigned char>(candidate[i]) < static_cast<unsigned char>(name[i]));
    if (candidate_before) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return nullptr;
}

std::span<const GeneratorSpec> Generators() { return kGenerators; }

}  // namespace ot::faker
