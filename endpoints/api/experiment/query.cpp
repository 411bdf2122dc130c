/*
 * Turns a raw query string into paging values, flags and filters. QueryParams decodes the string
 * into a sorted map of value lists, and the two filter readers walk that map, so their results
 * follow key order and not the order in the URL. Paging and flags read the request directly.
 * Failures come back as errors for the caller to answer.
 */
#include "endpoints/api/experiment/query.h"

#include <array>
#include <optional>

#include "base/printfmt/printfmt.h"
#include "base/text/trim.h"
#include "endpoints/api/apicore/body.h"

namespace ot::experimentapi {
namespace {

// The texts Go's strconv.ParseBool accepts.
constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "T", "TRUE", "true", "True"};
constexpr std::array<std::string_view, 6> kFalse = {"0", "f", "F", "FALSE", "false", "False"};

// The time conditions: the filters hold one.
constexpr std::array<std::string_view, 3> kTimestampKeys = {"timestamp", "timestamp.gte", "timestamp.lte"};

}  // namespace

Query QueryParams(const http::Request& r) {
  Query out;
  std::string_view rest = r.RawQuery();
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    // The test for npos is needed: npos + 1 wraps to 0, and substr(0) would hand back the same
    // text for ever.
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    if (pair.empty()) continue;
    // Splits at the first '=' only, so "a=x=y" has the value "x=y", and a bare "c" has an empty
    // one. Decoding comes after the split, so an escaped '&' or '=' stays part of its text.
    size_t eq = pair.find('=');
    std::optional<std::string> key = http::UnescapeQuery(pair.substr(0, eq));
    std::optional<std::string> value =
        eq == std::string_view::npos ? std::optional<std::string>{""} : http::UnescapeQuery(pair.substr(eq + 1));
    if (!key || !value) continue;
    out[*key].push_back(std::move(*value));
  }
  return out;
}

Result<Page> queryPage(const http::Request& r) {
  Page page;
  // The order is fixed: when both values are bad, the error names `_from`, wherever it stands in
  // the URL.
  for (auto [name, slot] : {std::pair{"_from", &page.From}, std::pair{"_limit", &page.Limit}}) {
    Result<int64_t> value = apicore::QueryInt(r, name, 0);
    if (!value.ok()) return Fail(printfmt::Errorf("invalid %q parameter: %w", name, value.error()));
    *slot = *value;
  }
  return page;
}

Result<bool> queryBool(const http::Request& r, std::string_view name, bool fallback) {
  std::string text = r.Query(name);
  if (text.empty()) return fallback;
  for (std::string_view yes : kTrue) {
    if (text == yes) return true;
  }
  for (std::string_view no : kFalse) {
    if (text == no) return false;
  }
  return Fail(printfmt::Sprintf("want true or false, got %q", text));
}

Result<ostrel::InstanceFilters> instanceFilters(const Query& query, const std::set<std::string, std::less<>>& skip) {
  std::vector<std::string> states;
  std::map<std::string, std::vector<std::string>> fields;
  for (const auto& [name, values] : query) {
    if (name == "_from" || name == "_limit" || skip.contains(name)) continue;
    if (name != "_state") {
      // The name keeps its operator suffix ("age.gte") and the values keep their blanks; only
      // states are trimmed.
      fields[name] = values;
      continue;
    }
    for (const std::string& value : values) {
      std::string_view rest = value;
      // "open, closed,," yields "open" and "closed", then two empty parts that are dropped. The
      // break must come before remove_prefix, since npos + 1 would be 0 and the loop would not
      // end.
      while (true) {
        size_t comma = rest.find(',');
        std::string_view part = text::TrimSpace(rest.substr(0, comma));
        if (!part.empty()) states.emplace_back(part);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    }
  }
  return ostrel::NewInstanceFilters(std::move(states), fields);
}

Result<ostrel::EventFilters> parseEventFilters(const Query& query, const std::set<std::string, std::less<>>& skip) {
  ostrel::EventFilters filters;
  int timestamps = 0;
  for (const auto& [name, values] : query) {
    if (name == "_from" || name == "_limit" || name == "_order" || skip.contains(name)) continue;
    // The last of repeated values wins. The empty check guards back(), which is undefined on an
    // empty vector.
    std::string value(text::TrimSpace(values.empty() ? std::string_view{} : std::string_view(values.back())));
    if (name == "entity_type") {
      filters.EntityType = value;
    } else if (name == "action_type") {
      filters.ActionType = value;
    } else if (name == "event") {
      filters.EventName = value;
    } else if (name == kTimestampKeys[0] || name == kTimestampKeys[1] || name == kTimestampKeys[2]) {
      if (value.empty()) continue;  // a blank bound filters nothing
      // Counts parameter names, not values: "timestamp=a&timestamp=b" counts once and uses "b".
      ++timestamps;
      filters.TimestampOp = name == kTimestampKeys[0]   ? ostrel::FilterEq
                            : name == kTimestampKeys[1] ? ostrel::FilterGte
                                                        : ostrel::FilterLte;
      filters.TimestampValue = value;
    } else {
      return Fail(printfmt::Errorf("%w: unknown event filter %q", Error::From(ostrel::ErrInvalidFilter), name));
    }
  }
  // Which of two time conditions would apply is no rule a client can rely on: refuse the pair.
  if (timestamps > 1) {
    return Fail(printfmt::Errorf("%w: give one of timestamp, timestamp.gte and timestamp.lte",
                              Error::From(ostrel::ErrInvalidFilter)));
  }
  return filters;
}

}  // namespace ot::experimentapi
