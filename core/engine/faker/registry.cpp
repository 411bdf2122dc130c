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

bool IsNumericType(std::string_view type) {
  return std::ranges::find(kNumericTypes, type) != std::end(kNumericTypes);
}

const GeneratorSpec* FindGenerator(std::string_view name) {
  const auto* found = std::ranges::lower_bound(kGenerators, name, {}, &GeneratorSpec::name);
  return found != std::end(kGenerators) && found->name == name ? found : nullptr;
}

std::span<const GeneratorSpec> Generators() { return kGenerators; }

}  // namespace ot::faker
