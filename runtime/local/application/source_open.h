// Opening a scenario folder that the user picked: a scenario folder of the local lab opens that
// scenario, any other folder is copied into the operator's home workbench as a new scenario.
//
//   OT_ASSIGN_OR_RETURN(Address opened, OpenSource(app, ctx, data_dir, "/home/ana/farm"));
//   // opened.ScenarioID: 36 characters; opened.ExperimentID: empty
//
// The folder is outside input: it must be absolute, it is read through the content package's
// staging (regular files only, no links, the runtime-owned folders left out), and a folder that
// is or holds the data folder is refused, so the lab's token, the database's password and its
// cluster never become scenario files. Safe to call from many request tasks at once.
#pragma once

#include <string_view>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "runtime/local/application/event.h"
#include "runtime/local/application/facade.h"

namespace ot::application {

// The lab folder's name inside the data folder, and the slug of its one lab.
inline constexpr std::string_view kLocalLab = "local";

// Opens `path` for the operator of `app`; `data_dir` is the data folder (the labs root). Fails
// with "scenario folder %q is not an absolute path", "%s is not a scenario folder of the local
// lab" (with ": " and the slug error when a part is no slug), "scenario folder %q is or contains
// the app data folder %q", the config search's errors ("no scenario config in %q: ...",
// "scenario directory %q declares more than one scenario config (%s and %s)"), a validation
// error for a config that does not validate, and the laboratory's own errors unchanged.
Result<Address> OpenSource(Application& app, const Context& ctx, std::string_view data_dir, std::string_view path);

}  // namespace ot::application
