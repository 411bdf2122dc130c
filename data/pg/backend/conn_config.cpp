#include "data/pg/backend/conn_config.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <optional>
#include <thread>

#include "base/printfmt/printfmt.h"
#include "base/timetext/time.h"

namespace ot::backend {
namespace {

constexpr std::string_view kPoolKeys[] = {"pool_max_conns", "pool_min_conns", "pool_max_conn_lifetime",
                                          "pool_max_conn_idle_time", "pool_health_check_period"};

bool IsPoolKey(std::string_view key) { return std::ranges::find(kPoolKeys, key) != std::end(kPoolKeys); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Takes the pool parameters out of a URL's query.
std::string StripURL(std::string_view url, Pairs& pool) {
  const size_t query = url.find('?');
  if (query == std::string_view::npos) return std::string(url);
  std::string kept(url.substr(0, query));
  std::string_view rest = url.substr(query + 1);
  bool first = true;
  while (true) {
    const size_t amp = rest.find('&');
    std::string_view item = rest.substr(0, amp);
    const size_t eq = item.find('=');
    const std::string key = PercentDecode(item.substr(0, eq));
    if (IsPoolKey(key)) {
      pool.emplace_back(key, eq == std::string_view::npos ? "" : PercentDecode(item.substr(eq + 1)));
    } else if (!item.empty()) {
      kept += first ? "?" : "&";
      kept += item;
      first = false;
    }
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return kept;
}

// Takes the pool parameters out of keyword=value pairs, by libpq's own quoting rules.
Result<std::string> StripKeywordValue(std::string_view text, Pairs& pool, Pairs& secrets) {
  std::string kept;
  size_t i = 0;
  auto space = [&] {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  };
  while (true) {
    space();
    if (i >= text.size()) break;
    const size_t key_start = i;
    while (i < text.size() && text[i] != '=' && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::string key(text.substr(key_start, i - key_start));
    space();
    if (i >= text.size() || text[i] != '=') return Fail(printfmt::Sprintf("missing \"=\" after %q", key));
    ++i;
    space();
    std::string value;
    if (i < text.size() && text[i] == '\'') {
      ++i;
      bool closed = false;
      while (i < text.size()) {
        if (text[i] == '\\' && i + 1 < text.size()) {
          value.push_back(text[i + 1]);
          i += 2;
        } else if (text[i] == '\'') {
          ++i;
          closed = true;
          break;
        } else {
          value.push_back(text[i++]);
        }
      }
      if (!closed) return Fail("unterminated quoted string");
    } else {
      while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        value.push_back(text[i++]);
      }
    }
    if (IsPoolKey(key)) {
      pool.emplace_back(std::move(key), std::move(value));
      continue;
    }
    if (key == "password") secrets.emplace_back(key, value);
    kept += key + "='";
    for (char c : value) {
      if (c == '\'' || c == '\\') kept.push_back('\\');
      kept.push_back(c);
    }
    kept += "' ";
  }
  return kept;
}

Result<int> PositiveInt(const std::string& key, const std::string& value, int min) {
  int n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size() || n < min) {
    return Fail(printfmt::Sprintf("invalid %s %q: want a whole number of at least %d", key, value, min));
  }
  return n;
}

Result<std::chrono::nanoseconds> Duration(const std::string& key, const std::string& value) {
  auto d = timetext::ParseDuration(value);
  if (!d) return Fail(printfmt::Errorf("invalid %s %q: %w", key, value, d.error()));
  if (d->count() < 0) return Fail(printfmt::Sprintf("invalid %s %q: negative duration", key, value));
  return *d;
}

Status ApplyPool(const Pairs& pairs, PoolSettings& pool) {
  pool.max_conns = std::max(4, static_cast<int>(std::thread::hardware_concurrency()));
  for (const auto& [key, value] : pairs) {
    if (key == "pool_max_conns") {
      OT_ASSIGN_OR_RETURN(pool.max_conns, PositiveInt(key, value, 1));
    } else if (key == "pool_min_conns") {
      OT_ASSIGN_OR_RETURN(pool.min_conns, PositiveInt(key, value, 0));
    } else if (key == "pool_max_conn_lifetime") {
      OT_ASSIGN_OR_RETURN(pool.max_conn_lifetime, Duration(key, value));
    } else if (key == "pool_max_conn_idle_time") {
      OT_ASSIGN_OR_RETURN(pool.max_conn_idle_time, Duration(key, value));
    } else if (key == "pool_health_check_period") {
      OT_ASSIGN_OR_RETURN(pool.health_check_period, Duration(key, value));
    }
  }
  if (pool.min_conns > pool.max_conns) {
    return Error::New(printfmt::Sprintf("pool_min_conns %d exceeds pool_max_conns %d", pool.min_conns, pool.max_conns));
  }
  return {};
}

// The password texts a connection string carries, as written and decoded, so that an error
// libpq words from the text can be cleaned of them.
std::vector<std::string> Secrets(std::string_view text, const Pairs& kept_pairs) {
  std::vector<std::string> secrets;
  auto add = [&](std::string_view secret) {
    if (secret.empty()) return;
    secrets.emplace_back(secret);
    secrets.push_back(PercentDecode(secret));
  };
  if (const size_t scheme = text.find("://"); scheme != std::string_view::npos) {
    std::string_view rest = text.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?"));
    if (const size_t at = rest.rfind('@'); at != std::string_view::npos) {
      const std::string_view userinfo = rest.substr(0, at);
      if (const size_t colon = userinfo.find(':'); colon != std::string_view::npos) add(userinfo.substr(colon + 1));
    }
    for (size_t at = text.find("password="); at != std::string_view::npos; at = text.find("password=", at + 1)) {
      std::string_view value = text.substr(at + 9);
      add(value.substr(0, value.find('&')));
    }
  }
  for (const auto& [key, value] : kept_pairs) {
    if (key == "password") add(value);
  }
  return secrets;
}

std::string Redact(std::string message, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    for (size_t at = message.find(secret); at != std::string::npos; at = message.find(secret, at)) {
      message.replace(at, secret.size(), "xxxxx");
      at += 5;
    }
  }
  return message;
}

}  // namespace

std::string ConnConfig::Get(std::string_view keyword) const {
  for (const auto& [key, value] : options) {
    if (key == keyword) return value;
  }
  return {};
}

Result<ConnConfig> ParseConnConfig(std::string_view text) {
  Pairs pool_pairs, password_pairs;
  std::string stripped;
  if (text.starts_with("postgres://") || text.starts_with("postgresql://")) {
    stripped = StripURL(text, pool_pairs);
  } else {
    auto kept = StripKeywordValue(text, pool_pairs, password_pairs);
    if (!kept) return Fail(Redact(kept.error().message(), Secrets(text, password_pairs)));
    stripped = std::move(*kept);
  }
  ConnConfig config;
  OT_RETURN_IF_ERROR(ApplyPool(pool_pairs, config.pool));

  char* message = nullptr;
  std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> parsed(PQconninfoParse(stripped.c_str(), &message),
                                                                      &PQconninfoFree);
  if (!parsed) {
    std::string reason = message ? message : "out of memory";
    PQfreemem(message);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    // libpq quotes parts of the text it could not read, a malformed password among them.
    return Fail(Redact(reason, Secrets(text, password_pairs)));
  }
  for (PQconninfoOption* option = parsed.get(); option->keyword != nullptr; ++option) {
    if (option->val != nullptr) config.options.emplace_back(option->keyword, option->val);
  }
  return config;
}

}  // namespace ot::backend
