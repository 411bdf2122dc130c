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
Result<void> GenName(random::Pcg& rng, std::string_view params, std::string& out);
Result<void> GenFirstName(random::Pcg& rng, std::string_view params, std::string& out);
Result<void> GenLastName(random::Pcg& rng, std::string_view params, std::string& out);
Result<void> GenEmail(random::Pcg& rng, std::string_view params, std::string& out);
Result<void> GenPhone(random::Pcg& rng, std::string_view params, std::string& out);
Result<void> GenCompany(random::Pcg& rng, std::string_view params, std::string& out);
Result<void> GenJobTitle(random::Pcg& rng, std::string_view params, std::string& out);

// Places (generators_place.cpp).
Result<void> GenCity(random::Pcg& rng, std::string_view params, std::string& out);
Result<void> GenCountry(random::Pcg& rng, std::string_view params, std::string& out);
Result<void> GenStreet(random::Pcg& rng, std::string_view params, std::string& out);
Result<void> GenPostcode(random::Pcg& rng, std::string_view params, std::string& out);
Result<void> GenAddress(random::Pcg& rng, std::string_view params, std::string& out);

// Words, colours and identifiers (generators_text.cpp).
Result<void> GenWord(random::Pcg& rng, std::string_view params, std::string& out);
Result<void> GenWords(random::Pcg& rng, std::string_view params, std::string& out);
Result<void> GenSentence(random::Pcg& rng, std::string_view params, std::string& out);
Result<void> GenColour(random::Pcg& rng, std::string_view params, std::string& out);
Result<void> GenHexColour(random::Pcg& rng, std::string_view params, std::string& out);
Result<void> GenUUID(random::Pcg& rng, std::string_view params, std::string& out);

// Truth values, dates and numbers (generators_value.cpp).
Result<void> GenBool(random::Pcg& rng, std::string_view params, std::string& out);
Result<void> GenDate(random::Pcg& rng, std::string_view params, std::string& out);
Result<void> GenYear(random::Pcg& rng, std::string_view params, std::string& out);
Result<void> GenNumber(random::Pcg& rng, std::string_view params, std::string& out);
Result<void> GenFloat64Range(random::Pcg& rng, std::string_view params, std::string& out);

}  // namespace ot::faker
