// The warehouse's REST client: the three calls the package makes, each answering its JSON or an
// error with the warehouse's own message. Thread-safe; shared by every caller of the package.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/cloudauth/cloudauth.h"
#include "base/context/context.h"
#include "base/errors/error.h"

namespace ot::bq {

class Client {
 public:
  Client(std::string base_url, std::shared_ptr<cloudauth::TokenSource> credentials)
      : base_url_(std::move(base_url)), credentials_(std::move(credentials)) {}

  // The first page of at most `max` tables of the dataset.
  Result<nlohmann::json> ListTables(const Context& ctx, std::string_view project, std::string_view dataset, int max) const;
  // One table's metadata and schema.
  Result<nlohmann::json> GetTable(const Context& ctx, std::string_view project, std::string_view dataset,
                                  std::string_view table) const;
  // The first page of at most `max` rows of the table.
  Result<nlohmann::json> ListRows(const Context& ctx, std::string_view project, std::string_view dataset,
                                  std::string_view table, int max) const;

 private:
  Result<nlohmann::json> Get(const Context& ctx, const std::string& path) const;

  std::string base_url_;
  std::shared_ptr<cloudauth::TokenSource> credentials_;
};

}  // namespace ot::bq
