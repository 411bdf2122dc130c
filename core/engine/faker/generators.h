// The generator functions behind the registry (registry.cpp lists them by name) and the draw
// helpers they share. Each appends its value to `out` and draws only from `rng`; the order
// and number of draws each makes is part of the repeatability contract.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "base/random/bounded.h"
#include "base/random/pcg.h"

namespace ot::faker {

// One entry of `list`, uniformly (one bounded draw).
std::string_view Pick(random::Pcg& rng, std::span<const std::string_view> list);
// `count` decimal digits, each a bounded draw below 10.
void AppendDigits(random::Pcg& rng, int count, std::string& out);
void AppendInt(int64_t value, std::string& out);
// `text` with ASCII letters in lower case.
void AppendLower(std::string_view text, std::string& out);

// People and work (generators_person.cpp).
Status GenName(random::Pcg& rng, std::string_view params, std::string& out);
Status GenFirstName(random::Pcg& rng, std::string_view params, std::string& out);
Status GenLastName(random::Pcg& rng, std::string_view params, std::string& out);
Status GenEmail(random::Pcg& rng, std::string_view params, std::string& out);
Status GenPhone(random::Pcg& rng, std::string_view params, std::string& out);
Status GenCompany(random::Pcg& rng, std::string_view params, std::string& out);
Status GenJobTitle(random::Pcg& rng, std::string_view params, std::string& out);

// Places (generators_place.cpp).
Status GenCity(random::Pcg& rng, std::string_view params, std::string& out);
Status GenCountry(random::Pcg& rng, std::string_view params, std::string& out);
Status GenStreet(random::Pcg& rng, std::string_view params, std::string& out);
Status GenPostcode(random::Pcg& rng, std::string_view params, std::string& out);
Status GenAddress(random::Pcg& rng, std::string_view params, std::string& out);

// Words, colours and identifiers (generators_text.cpp).
Status GenWord(random::Pcg& rng, std::string_view params, std::string& out);
Status GenWords(random::Pcg& rng, std::string_view params, std::string& out);
Status GenSentence(random::Pcg& rng, std::string_view params, std::string& out);
Status GenColour(random::Pcg& rng, std::string_view params, std::string& out);
Status GenHexColour(random::Pcg& rng, std::string_view params, std::string& out);
Status GenUUID(random::Pcg& rng, std::string_view params, std::string& out);

// Truth values, dates and numbers (generators_value.cpp).
Status GenBool(random::Pcg& rng, std::string_view params, std::string& out);
Status GenDate(random::Pcg& rng, std::string_view params, std::string& out);
Status GenYear(random::Pcg& rng, std::string_view params, std::string& out);
Status GenNumber(random::Pcg& rng, std::string_view params, std::string& out);
Status GenFloat64Range(random::Pcg& rng, std::string_view params, std::string& out);

}  // namespace ot::faker
