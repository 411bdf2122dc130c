// Reading the query of the browse and export routes: paging, yes/no flags, instance filters and
// event filters. Every function answers nothing itself; a failure comes back as an error whose
// text the handler answers with 400.
//
//   OT_ASSIGN_OR_RETURN(Page page, queryPage(r));                    // _from, _limit
//   OT_ASSIGN_OR_RETURN(auto filters, instanceFilters(QueryParams(r), {"exclude_system_columns"}));
//   OT_ASSIGN_OR_RETURN(auto events, parseEventFilters(QueryParams(r)));
//
// Pure functions of the request; thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "base/http/request.h"
#include "core/ostrel/ostrel.h"

namespace ot::experimentapi {

// Every query parameter of the request with all its values in order, keys sorted. Pairs whose
// key or value is not a valid escape are left out, as Request::QueryValues leaves them out.
using Query = std::map<std::string, std::vector<std::string>, std::less<>>;
Query QueryParams(const http::Request& r);

// The page as asked: the experiment normalises it (negative offset 0, size 0 or less 100, above
// 1000 1000) and answers the normalised values.
struct Page {
  int64_t From = 0;
  int64_t Limit = 0;
};
// `_from`, then `_limit`; a value that is no decimal integer fails with
// "invalid %q parameter: %w".
Result<Page> queryPage(const http::Request& r);

// The first value of the parameter read as a yes/no ("1", "t", "T", "TRUE", "true", "True" and
// their "0"/"f"/"false" counterparts); absent or empty gives `fallback`.
Result<bool> queryBool(const http::Request& r, std::string_view name, bool fallback);

// States from every `_state` value split at commas (blanks trimmed, empty parts dropped) and one
// field condition per other parameter, `_from` and `_limit` skipped, and the names in `skip`
// too; then the predicates (ostrel::NewInstanceFilters: an unknown operator suffix fails over
// the invalid-filter error).
Result<ostrel::InstanceFilters> instanceFilters(const Query& query,
                                                const std::set<std::string, std::less<>>& skip = {});

// The event filters: the last value of each parameter, blanks trimmed. `_from`, `_limit`,
// `_order` and the names in `skip` are skipped; any other unknown name fails with
// "invalid instance filter: unknown event filter %q". More than one of `timestamp`,
// `timestamp.gte` and `timestamp.lte` fails too: the filters hold one time condition.
Result<ostrel::EventFilters> parseEventFilters(const Query& query, const std::set<std::string, std::less<>>& skip = {});

}  // namespace ot::experimentapi
