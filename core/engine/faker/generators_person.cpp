#include "core/engine/faker/generators.h"
#include "core/engine/faker/params.h"
#include "core/engine/faker/word_lists.h"

namespace ot::faker {

// "Ada Okafor": a first name, then a last name.
Status GenName(random::Pcg& rng, std::string_view params, std::string& out) {
  OT_RETURN_IF_ERROR(NoParams("name", params));
  out += Pick(rng, words::kFirstNames);
  out += ' ';
  out += Pick(rng, words::kLastNames);
  return {};
}

Status GenFirstName(random::Pcg& rng, std::string_view params, std::string& out) {
  OT_RETURN_IF_ERROR(NoParams("firstname", params));
  out += Pick(rng, words::kFirstNames);
  return {};
}

Status GenLastName(random::Pcg& rng, std::string_view params, std::string& out) {
  OT_RETURN_IF_ERROR(NoParams("lastname", params));
  out += Pick(rng, words::kLastNames);
  return {};
}

// "ada.okafor@example.net": first name, last name, then a domain reserved for examples.
Status GenEmail(random::Pcg& rng, std::string_view params, std::string& out) {
  OT_RETURN_IF_ERROR(NoParams("email", params));
  AppendLower(Pick(rng, words::kFirstNames), out);
  out += '.';
  AppendLower(Pick(rng, words::kLastNames), out);
  out += '@';
  out += Pick(rng, words::kEmailDomains);
  return {};
}

// "415-555-0142": the area and exchange codes never start with 0 or 1.
Status GenPhone(random::Pcg& rng, std::string_view params, std::string& out) {
  OT_RETURN_IF_ERROR(NoParams("phone", params));
  AppendInt(2 + random::IntN(rng, 8), out);
  AppendDigits(rng, 2, out);
  out += '-';
  AppendInt(2 + random::IntN(rng, 8), out);
  AppendDigits(rng, 2, out);
  out += '-';
  AppendDigits(rng, 4, out);
  return {};
}

// One of three shapes, chosen by the first draw: "Novak Labs", "Costa & Weber",
// "Silver River Partners".
Status GenCompany(random::Pcg& rng, std::string_view params, std::string& out) {
  OT_RETURN_IF_ERROR(NoParams("company", params));
  switch (random::IntN(rng, 3)) {
    case 0:
      out += Pick(rng, words::kLastNames);
      out += ' ';
      out += Pick(rng, words::kCompanySuffixes);
      break;
    case 1:
      out += Pick(rng, words::kLastNames);
      out += " & ";
      out += Pick(rng, words::kLastNames);
      break;
    default:
      out += Pick(rng, words::kCompanyAdjectives);
      out += ' ';
      out += Pick(rng, words::kCompanyNouns);
      out += ' ';
      out += Pick(rng, words::kCompanySuffixes);
      break;
  }
  return {};
}

// "Senior Logistics Analyst": level, field, role.
Status GenJobTitle(random::Pcg& rng, std::string_view params, std::string& out) {
  OT_RETURN_IF_ERROR(NoParams("jobtitle", params));
  out += Pick(rng, words::kJobLevels);
  out += ' ';
  out += Pick(rng, words::kJobFields);
  out += ' ';
  out += Pick(rng, words::kJobRoles);
  return {};
}

}  // namespace ot::faker
