/*
 * Turns an experiment's slugs into its folder path, stopping at the first slug that fails its
 * check.
 */
#include "manage/laboratory/experiment/resolver.h"

#include <utility>

#include "data/models/slug.h"

namespace ot::labexperiment {

Resolver FolderResolver(std::string labs_root) {
  return [root = std::move(labs_root)](const models::ResolvedExperiment& e) -> Result<std::string> {
    std::string dir = root;
    // Lab "a", workbench "b" and scenario "c" under "/labs" give "/labs/a/b/c".
    for (const models::Slug* slug : {&e.LabSlug, &e.WorkbenchSlug, &e.ScenarioSlug}) {
      OT_ASSIGN_OR_RETURN(auto checked, slug->Value());
      dir += "/" + checked;
    }
    OT_ASSIGN_OR_RETURN(auto experiment, e.Slug.Value());
    return dir + "/experiments/" + experiment;
  };
}

}  // namespace ot::labexperiment
