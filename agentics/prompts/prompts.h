// The instruction texts (prompts) of one workflow run: each prompt's embedded text, or its
// current text on the prompt service, chosen by label or by version.
//
//   prompts::Resolver resolver({.BaseURL = url, .PublicKey = pk, .SecretKey = sk});
//   OT_ASSIGN_OR_RETURN(prompts::Set set, resolver.ResolveSet(ctx, assets, {.Label = "development"}));
//   std::string system = prompts::Text(set, "ot-dataset-query");
//
// A fetched text is cached for 60 seconds per service, project, name and selector; an older
// one is still served at once while one background refresh replaces it. With a label, every
// failure of the service falls back to the embedded text (one warning, cached like a fetched
// text); with a version, a failed fetch is the caller's error. At most one fetch per cache key
// runs at a time; callers without a cached value wait for it, bounded by their context.
//
// Thread-safe: any number of runs may resolve at once. The resolver owns its refresh tasks and
// waits them out (each bounded by 2 s) when destroyed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/context/context.h"
#include "base/errors/status.h"
#include "base/httpclient/httpclient.h"
#include "base/log/log.h"

namespace ot::prompts {

// A prompt the program knows: its name (also its name on the service), its embedded text and
// the version of the contract between the prompt and the code that reads the model's reply.
struct Asset {
  std::string Name{};
  std::string Fallback{};
  int ContractVersion = 1;
};

// Which remote version to take: exactly one of a non-empty label and a positive version.
struct Selector {
  std::string Label{};
  int64_t Version = 0;
};

// One resolved prompt.
struct Value {
  std::string Text{};
  std::string Name{};
  std::string Source{};  // "embedded" or "langfuse"
  std::string Hash{};    // lower-case hex SHA-256 of Text
  int ContractVersion = 1;
  std::optional<int64_t> Version{};  // the service's version; absent for an embedded value

  bool operator==(const Value&) const = default;
};

// The JSON form kept in a run's pinned set; "langfuse_version" is left out when absent.
nlohmann::json ToJSON(const Value& value);

// The resolved prompts of one run, by asset name.
using Set = std::map<std::string, Value>;

// The name's text, or an empty text when the set lacks it.
std::string Text(const Set& set, std::string_view name);

// The asset's embedded text as a value; no service is involved.
Value Embedded(const Asset& asset);

// Lower-case hexadecimal SHA-256 of the text's bytes.
std::string Hash(std::string_view text);

// Ok for a valid selector, else "prompt selector requires one nonempty label or positive version".
Status ValidateSelector(const Selector& selector);

// How the engine resolves the prompts of a run.
class Provider {
 public:
  virtual ~Provider() = default;
  virtual Result<Set> ResolveSet(const Context& ctx, const std::vector<Asset>& assets, const Selector& selector) = 0;
};

using HTTPClient = std::function<Result<httpclient::Response>(const Context&, const httpclient::Request&)>;
using TimeSource = std::function<std::chrono::system_clock::time_point()>;

struct Config {
  std::string BaseURL{};  // a trailing "/" is ignored
  std::string ProjectID{};
  std::string PublicKey{};
  std::string SecretKey{};  // sent only in the Authorization header; never logged
  HTTPClient Client{};        // empty: httpclient::Do
  TimeSource Clock{};          // empty: the system clock
  log::Logger* Log = nullptr;  // null: the process logger
};

class Resolver final : public Provider {
 public:
  explicit Resolver(Config config);
  ~Resolver() override;
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  Result<Value> Resolve(const Context& ctx, const Asset& asset, const Selector& selector);
  Result<Set> ResolveSet(const Context& ctx, const std::vector<Asset>& assets, const Selector& selector) override;

 private:
  // base URL, project, name, kind ("label" or "version"), selector text
  using Key = std::tuple<std::string, std::string, std::string, std::string, std::string>;
  struct Entry {
    Value value;
    std::chrono::system_clock::time_point at;
  };
  struct Flight {
    bool done = false;
    std::optional<Value> value;
    std::optional<Error> error;
  };
  struct Task {
    std::thread thread;
    bool finished = false;
  };

  Key KeyOf(const Asset& asset, const Selector& selector) const;
  Result<Value> Fetch(const Context& ctx, const Asset& asset, const Selector& selector) const;
  // Fetch with every exception turned into an error, so a flight always completes.
  Result<Value> SafeFetch(const Context& ctx, const Asset& asset, const Selector& selector) const;
  void Refresh(Key key, Asset asset, Selector selector, std::list<Task>::iterator task);
  void Complete(const Key& key, const std::shared_ptr<Flight>& flight, const Result<Value>& result);
  std::chrono::system_clock::time_point Now() const;
  log::Logger& Log() const;

  Config config_;
  std::string base_;
  mutable std::mutex mu_;
  std::condition_variable completed_;
  std::map<Key, Entry> cache_;
  std::map<Key, std::shared_ptr<Flight>> flights_;
  std::list<Task> tasks_;
};

}  // namespace ot::prompts
