// The connection string, read once: what libpq gets and what the pool takes for itself.
//
//   auto config = ParseConnConfig("postgres://app@db.internal/app?sslmode=require&pool_max_conns=8");
//   config->pool.max_conns;    // 8
//   config->options;           // libpq's keywords and values, the pool parameters stripped
//
// Both forms libpq reads are accepted: a postgres:// or postgresql:// URL, and keyword=value
// pairs. The pool parameters are taken out before libpq sees the text, since libpq refuses
// keywords it does not know:
//
//   pool_max_conns             most connections open at once        default max(4, CPU count)
//   pool_min_conns             idle connections kept past their idle time     default 0
//   pool_max_conn_lifetime     a connection's longest life (Go duration)      default 1h
//   pool_max_conn_idle_time    longest idle time before closing               default 30m
//   pool_health_check_period   idle time after which a connection is probed before reuse
//                                                                             default 1m
//
// A bad value fails with "invalid pool_max_conns %q: ..." and the like. Pure functions.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/error.h"

namespace ot::backend {

struct PoolSettings {
  int max_conns = 4;
  int min_conns = 0;
  std::chrono::nanoseconds max_conn_lifetime = std::chrono::hours(1);
  std::chrono::nanoseconds max_conn_idle_time = std::chrono::minutes(30);
  std::chrono::nanoseconds health_check_period = std::chrono::minutes(1);
};

struct ConnConfig {
  // libpq's keywords with the values the connection string gave them (only those it set), in
  // libpq's own order.
  std::vector<std::pair<std::string, std::string>> options;
  PoolSettings pool;

  // The value of a libpq keyword, or empty when the string did not set it.
  std::string Get(std::string_view keyword) const;
};

// Fails with the reason only (the caller adds "postgres: parsing connection string: ").
Result<ConnConfig> ParseConnConfig(std::string_view text);

}  // namespace ot::backend
