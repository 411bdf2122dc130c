// The fixed choices a plan is matched against: classifications, domain families, document
// archetypes, the names a plan may not give its fields, the five colour palettes and the three
// image albums. Constant data, safe to read from any thread.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace ot::quickstart {

inline constexpr std::string_view kClassificationTypes[] = {"Business Process", "AI Experiment"};
inline constexpr std::string_view kFamilyOptions[] = {
    "Retail",     "Insurance", "Support",   "Sales",    "Manufacturing",          "Finance",
    "Operations", "Logistics", "Healthcare", "Marketing", "Payments",             "Transit",
    "Reinforcement Learning",  "Game Theory", "Decision Theory", "Cellular Automata"};
inline constexpr std::string_view kDocArchetypes[] = {"record-card", "report", "certificate"};

// System fields every entity has, under the lower-case names a plan's field names clean to.
inline constexpr std::string_view kReservedFieldNames[] = {"id", "turnnumber", "age", "current_state"};
// Names the compiler refuses for fields: the leading columns of a machine's dataset tables and
// the name expressions use for parameters. A field or taxonomy cleaned to one is skipped.
inline constexpr std::string_view kRefusedFieldNames[] = {"turn", "instance_id", "retired_turn", "param"};
// The dataset's table that a machine's table may not take. Machine names assembly makes hold
// letters and digits only, so the dataset's other reserved tables cannot be reached.
inline constexpr std::string_view kReservedMachineTable = "environment";

struct Palette {
  std::string_view Name;
  std::array<std::string_view, 10> Shades;  // 50, 100, 200, ..., 900
};

inline constexpr Palette kPalettes[] = {
    {"signal",
     {"#fbeee4", "#fad9c2", "#f6b78a", "#f2924f", "#ee7327", "#e8580c", "#c4470a", "#9c3809", "#6f2807", "#5a2307"}},
    {"ocean",
     {"#e8f1fb", "#cbe0f6", "#9cc4ee", "#66a3e0", "#3b82d6", "#2c6cb0", "#245a94", "#1d4876", "#163657", "#112a44"}},
    {"forest",
     {"#e8f5ec", "#c6e6d1", "#96d0ab", "#5fb480", "#379a5f", "#2e7d52", "#266845", "#1e5337", "#163e29", "#113020"}},
    {"slate",
     {"#f1f3f6", "#e2e6ec", "#c7cdd6", "#a3adbb", "#7c8798", "#5b6675", "#49515d", "#3a414a", "#2b3038", "#1f232a"}},
    {"berry",
     {"#fbe9f2", "#f6c9e0", "#ec97c4", "#df63a4", "#cf3f8a", "#b02a72", "#94225f", "#761b4c", "#58143a", "#45102d"}},
};

// An image album an asset field may draw from.
struct AssetAlbum {
  std::string_view Name;
  std::string_view Prefix;
  std::string_view Format;
  int Width;
  int Height;
  int Duration;
  int Count;
  std::string_view BaseURL;
};

inline constexpr AssetAlbum kDefaultAssetSpecs[] = {
    {"avatars", "avatar", "png", 256, 256, 0, 20, "https://assets.ostrel.dev/albums/avatars/"},
    {"aerial", "aerial", "png", 512, 512, 0, 20, "https://assets.ostrel.dev/albums/aerial/"},
    {"logos", "logo", "svg", 256, 256, 0, 20, "https://assets.ostrel.dev/albums/logos/"},
};
inline constexpr std::string_view kAssetAlbumNames[] = {"avatars", "aerial", "logos"};

}  // namespace ot::quickstart
