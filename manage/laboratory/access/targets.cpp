/*
 * Gives each target case its printed name by using the variant's index as the position in a fixed
 * table.
 */
#include "manage/laboratory/access/targets.h"

#include <array>

namespace ot::access {

namespace {
// One name per case of Target, in the variant's order.
constexpr std::array<std::string_view, std::variant_size_v<Target>> kTargetNames = {
    "<nil>",
    "access.CallerOnly",
    "access.LabTarget",
    "access.LabResync",
    "access.HomeWorkbench",
    "access.WorkbenchByID",
    "access.WorkbenchByHierarchy",
    "access.ScenarioByID",
    "access.FriendlyScenario",
    "access.GuestGrant",
    "access.StoredScope",
    "access.ExperimentTarget",
    "access.ExperimentRecordTarget",
    "access.FriendlyExperiment",
    "access.FriendlyExperimentRecord",
};
}  // namespace

// A LabTarget has index 2 and reads "access.LabTarget". Reordering the variant without the table
// would compile and give wrong names.
std::string_view TypeName(const Target& target) { return kTargetNames[target.index()]; }

}  // namespace ot::access
