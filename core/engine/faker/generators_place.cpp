#include "core/engine/faker/generators.h"
#include "core/engine/faker/params.h"
#include "core/engine/faker/word_lists.h"

namespace ot::faker {
namespace {

void AppendStreet(random::Pcg& rng, std::string& out) {
  AppendInt(1 + random::IntN(rng, 9999), out);
  out += ' ';
  out += Pick(rng, words::kStreetNames);
  out += ' ';
  out += Pick(rng, words::kStreetSuffixes);
}

}  // namespace

Status GenCity(random::Pcg& rng, std::string_view params, std::string& out) {
  OT_RETURN_IF_ERROR(NoParams("city", params));
  out += Pick(rng, words::kCities);
  return {};
}

Status GenCountry(random::Pcg& rng, std::string_view params, std::string& out) {
  OT_RETURN_IF_ERROR(NoParams("country", params));
  out += Pick(rng, words::kCountries);
  return {};
}

// "1042 Maple Lane": a house number from 1 to 9999, a street name and a suffix.
Status GenStreet(random::Pcg& rng, std::string_view params, std::string& out) {
  OT_RETURN_IF_ERROR(NoParams("street", params));
  AppendStreet(rng, out);
  return {};
}

// Five digits, leading zeros kept: "02139".
Status GenPostcode(random::Pcg& rng, std::string_view params, std::string& out) {
  OT_RETURN_IF_ERROR(NoParams("postcode", params));
  AppendDigits(rng, 5, out);
  return {};
}

// A whole address record (street, city, postcode, country), written on one line:
// "1042 Maple Lane, Lisbon 02139, Portugal".
Status GenAddress(random::Pcg& rng, std::string_view params, std::string& out) {
  OT_RETURN_IF_ERROR(NoParams("address", params));
  AppendStreet(rng, out);
  out += ", ";
  out += Pick(rng, words::kCities);
  out += ' ';
  AppendDigits(rng, 5, out);
  out += ", ";
  out += Pick(rng, words::kCountries);
  return {};
}

}  // namespace ot::faker
