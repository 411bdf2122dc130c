// The rows of `guest_links`: keys that each open one published scenario of a lab to a visitor
// without an account.
//
//   stores::GuestLinkStore links(db);
//   OT_ASSIGN_OR_RETURN(models::GuestLink link, links.Create(ctx, lab, scenario, key));
//   OT_ASSIGN_OR_RETURN(models::ScenarioID opened, links.ResolveScenarioID(ctx, lab, key));
//
// A link is made only for a ready scenario on the ready published workbench of the ready lab
// (else ErrNotFound), never expires, and goes with its lab or scenario. Keys are unique over all
// labs; choosing them and deciding who may make them are the callers' business. One statement
// per call under the store deadline; thread-safe.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "data/models/records.h"
#include "data/pg/backend/database.h"

namespace ot::stores {

class GuestLinkStore {
 public:
  explicit GuestLinkStore(std::shared_ptr<backend::Database> db) : db_(std::move(db)) {}

  Result<models::GuestLink> Create(const Context& ctx, const models::LabID& lab, const models::ScenarioID& scenario,
                                   std::string_view key) const;
  // The lab's links, oldest first, then by id.
  Result<std::vector<models::GuestLink>> ListByParentID(const Context& ctx, const models::LabID& lab) const;
  Status DeleteByID(const Context& ctx, const models::UUIDBytes& id) const;
  // The scenario the key opens in this lab; ErrNotFound under any other lab.
  Result<models::ScenarioID> ResolveScenarioID(const Context& ctx, const models::LabID& lab,
                                               std::string_view key) const;

 private:
  std::shared_ptr<backend::Database> db_;
};

}  // namespace ot::stores
