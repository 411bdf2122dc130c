// The word lists the generators draw from: our own small tables, compiled in.
//
// Every entry is plain ASCII without spaces unless a space is part of the entry (a country or
// a city of two words); names hold letters only, so that an e-mail built from them is valid.
// The order of each list is part of the repeatability contract: a draw picks an entry by its
// index, so reordering, adding or removing entries changes what a seed renders.
#pragma once

#include <string_view>

namespace ot::faker::words {

// The views point at string literals, so they stay valid for the whole run, and "inline" gives all
// including files one shared array. The length comes from the initialiser: 40 entries at indexes 0
// to 39, with "Ada" at 0 and "Vera" at 39.
inline constexpr std::string_view kFirstNames[] = {
    "Ada",    "Alan",  "Amara", "Anton", "Beatriz", "Bruno", "Carmen", "Chen",  "Clara", "Dalia",
    "Daniel", "Elena", "Emil",  "Farah", "Felix",   "Greta", "Hana",   "Hugo",  "Ines",  "Ivan",
    "Jonas",  "Julia", "Kofi",  "Lea",   "Leon",    "Lina",  "Marco",  "Maya",  "Nadia", "Nils",
    "Noor",   "Omar",  "Paula", "Priya", "Rafael",  "Rosa",  "Sami",   "Sofia", "Tariq", "Vera",
};

// Also 40 entries, which allows 40 times 40, or 1,600, pairs of first and last name. A hyphen, an
// accent or a space in a new entry would break the letters-only rule.
inline constexpr std::string_view kLastNames[] = {
    "Abara",  "Almeida", "Bauer",    "Berg",   "Castillo", "Costa",  "Dahl",   "Diaz",     "Eriksen", "Fischer",
    "Garcia", "Haddad",  "Hansen",   "Ito",    "Jensen",   "Kaplan", "Keller", "Kowalski", "Larsen",  "Lopez",
    "Mendes", "Moreau",  "Nakamura", "Novak",  "Okafor",   "Olsen",  "Park",   "Petrov",   "Quinn",   "Rossi",
    "Santos", "Schmidt", "Silva",    "Tanaka", "Torres",   "Varga",  "Weber",  "Yilmaz",   "Young",   "Zhang",
};

// Domains reserved for examples, so a rendered address never reaches a real mailbox.
inline constexpr std::string_view kEmailDomains[] = {
    "example.com", "example.net", "example.org", "mail.example", "post.example",
};

// With the 16 nouns and 8 suffixes below, these 16 entries allow 16 times 16 times 8, or 2,048,
// combinations of one from each list.
inline constexpr std::string_view kCompanyAdjectives[] = {
    "Blue",  "Bright", "Central", "Civic", "Clear",  "Golden", "Green", "Harbour",
    "North", "Open",   "Prime",   "Quiet", "Silver", "Summit", "True",  "United",
};

// "Mill", "Orchard" and "River" are street names too. The lists are separate arrays, so an edit to
// one shifts no index in the other.
inline constexpr std::string_view kCompanyNouns[] = {
    "Bridge", "Field", "Forge", "Grove",  "Harvest", "Lantern", "Mill",   "Orchard",
    "Path",   "Peak",  "River", "Signal", "Stone",   "Tower",   "Valley", "Works",
};

// "Co" and "Ltd" have no full stop, so one that ends a sentence does not double it.
inline constexpr std::string_view kCompanySuffixes[] = {
    "Co", "Group", "Holdings", "Industries", "Labs", "Ltd", "Partners", "Systems",
};

// The 8 levels, 12 fields and 12 roles allow 8 times 12 times 12, or 1,152, combinations of one
// from each list.
inline constexpr std::string_view kJobLevels[] = {
    "Assistant", "Associate", "Chief", "Junior", "Lead", "Principal", "Senior", "Staff",
};

// Inserting an entry in alphabetical order is not harmless: "Legal" before "Logistics" would move
// "Logistics" from index 5 to 6, and the six entries after it up by one as well.
inline constexpr std::string_view kJobFields[] = {
    "Accounts",  "Customer",   "Data",    "Facilities", "Finance",  "Logistics",
    "Marketing", "Operations", "Product", "Quality",    "Research", "Sales",
};

// Appending a role keeps the present indexes, but the length still goes from 12 to 13, so a draw
// scaled to the length can land on another entry.
inline constexpr std::string_view kJobRoles[] = {
    "Analyst", "Architect", "Consultant", "Coordinator", "Designer",   "Engineer",
    "Manager", "Officer",   "Planner",    "Specialist",  "Strategist", "Technician",
};

// "Hanoi" stands last, at index 39, outside the alphabetical order. Sorting it in after
// "Edinburgh" would put it at 11 and push "Helsinki" and all later cities up by one.
inline constexpr std::string_view kCities[] = {
    "Accra",   "Amsterdam", "Athens",    "Auckland", "Bogota",   "Brisbane", "Cairo",   "Cape Town",
    "Chennai", "Dublin",    "Edinburgh", "Helsinki", "Istanbul", "Jakarta",  "Kyoto",   "Lagos",
    "Lima",    "Lisbon",    "Lyon",      "Manila",   "Montreal", "Nairobi",  "Osaka",   "Oslo",
    "Porto",   "Prague",    "Quito",     "Riga",     "Santiago", "Seoul",    "Seville", "Tallinn",
    "Tbilisi", "Toronto",   "Valencia",  "Vienna",   "Warsaw",   "Zagreb",   "Zurich",  "Hanoi",
};

// The order is unrelated to that of the cities: index 0 is "Argentina" here and "Accra" there, so
// an index shared by both lists does not give a city in its country.
inline constexpr std::string_view kCountries[] = {
    "Argentina", "Australia", "Austria",     "Belgium",     "Brazil",  "Canada",      "Chile",   "Colombia",
    "Croatia",   "Denmark",   "Egypt",       "Estonia",     "Finland", "France",      "Georgia", "Germany",
    "Ghana",     "Greece",    "India",       "Indonesia",   "Ireland", "Italy",       "Japan",   "Kenya",
    "Latvia",    "Mexico",    "Netherlands", "New Zealand", "Nigeria", "Norway",      "Peru",    "Philippines",
    "Poland",    "Portugal",  "South Korea", "Spain",       "Sweden",  "Switzerland", "Turkey",  "Vietnam",
};

// These are bare names without "Street" or "Lane"; the 30 names and the 10 suffixes below allow
// 300 pairs.
inline constexpr std::string_view kStreetNames[] = {
    "Acacia",  "Ash",  "Beacon",  "Birch",  "Canal",  "Cedar",  "Chapel",  "Church", "Elm",      "Ferry",
    "Garden",  "Hill", "Juniper", "Lake",   "Linden", "Maple",  "Market",  "Meadow", "Mill",     "Oak",
    "Orchard", "Park", "Pine",    "Quarry", "River",  "School", "Station", "Willow", "Windmill", "York",
};

// The entries carry no leading space, so code that joins a name and a suffix has to add one.
inline constexpr std::string_view kStreetSuffixes[] = {
    "Avenue", "Close", "Court", "Drive", "Lane", "Road", "Row", "Square", "Street", "Way",
};

// All 36 entries are lower case, unlike the names and places above, so one that opens a sentence
// stays uncapitalised unless the caller changes it.
inline constexpr std::string_view kColours[] = {
    "amber",  "azure",  "beige",  "black",  "blue",   "brown",     "coral",    "crimson", "cyan",
    "gold",   "green",  "grey",   "indigo", "ivory",  "khaki",     "lavender", "lime",    "magenta",
    "maroon", "mint",   "navy",   "olive",  "orange", "peach",     "pink",     "plum",    "purple",
    "red",    "salmon", "silver", "tan",    "teal",   "turquoise", "violet",   "white",   "yellow",
};

// There are 100 entries, ten to a row, so the row and column give the index: "carry" opens the
// third row and is at 20. "anchor" and "whistle" close the list at 98 and 99, outside the
// alphabetical order, and sorting them in would shift other words.
inline constexpr std::string_view kWords[] = {
    "able",   "acorn",   "across",  "after",   "again",  "amber",   "answer", "apple",  "autumn",  "basket",
    "before", "bell",    "bird",    "blanket", "boat",   "bread",   "bridge", "bright", "candle",  "careful",
    "carry",  "castle",  "cloud",   "coast",   "copper", "corner",  "cotton", "crowd",  "dance",   "dawn",
    "desert", "distant", "door",    "dream",   "early",  "echo",    "engine", "even",   "field",   "flame",
    "forest", "garden",  "gentle",  "glass",   "gravel", "harbour", "hollow", "honey",  "island",  "journey",
    "kettle", "ladder",  "lantern", "letter",  "light",  "linen",   "market", "meadow", "mirror",  "morning",
    "needle", "night",   "number",  "ocean",   "open",   "orchard", "paper",  "pebble", "pepper",  "quiet",
    "rain",   "river",   "road",    "saddle",  "salt",   "season",  "shadow", "silver", "simple",  "sleep",
    "stone",  "summer",  "table",   "thread",  "timber", "tower",   "valley", "velvet", "village", "wander",
    "water",  "window",  "winter",  "wonder",  "wool",   "yellow",  "young",  "zephyr", "anchor",  "whistle",
};

}  // namespace ot::faker::words
