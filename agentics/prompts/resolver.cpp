/*
 * Resolves prompt texts through a cache in front of the Langfuse HTTP API. Resolve tries the
 * cache, then joins a fetch already running for the same key, and otherwise fetches itself; an
 * aged entry is returned at once while a Refresh thread replaces it. Cache, flights and tasks are
 * guarded by mu_, which is not held during a fetch. A key in flights_ means a fetch is running, so
 * whoever puts one there has to end with Complete, which removes it and wakes the waiters.
 */
#include <exception>
#include <map>
#include <utility>

#include "agentics/prompts/prompts.h"
#include "base/printfmt/printfmt.h"
#include "base/text/base64.h"
#include "base/text/trim.h"
#include "base/text/url_escape.h"
#include "base/text/utf8.h"

namespace ot::prompts {
namespace {

constexpr auto kFetchBound = std::chrono::seconds(2);
constexpr auto kFresh = std::chrono::seconds(60);
// An answer past this is a failed fetch: no instruction text is that long.
constexpr size_t kMaxAnswerBytes = size_t{1} << 20;

// Whether the text can be stored in a run's record: valid UTF-8 without NUL.
bool Storable(std::string_view text) {
  // The sequence is checked before its length is used, so the loop steps only over whole, valid
  // characters.
  for (size_t at = 0; at < text.size();) {
    if (text[at] == '\0' || !text::IsValidSequenceAt(text, at)) return false;
    at += text::Utf8SequenceLength(text, at);
  }
  return true;
}

std::string SelectorText(const Selector& selector) {
  return selector.Label.empty() ? std::to_string(selector.Version) : selector.Label;
}

}  // namespace

Resolver::Resolver(Config config) : config_(std::move(config)) {
  base_ = config_.BaseURL;
  while (!base_.empty() && base_.back() == '/') base_.pop_back();
}

Resolver::~Resolver() {
  // Refresh tasks hold `this`; each is bounded by its 2-second fetch.
  for (Task& task : tasks_) {
    // Destroying a std::thread that is still joinable ends the process.
    if (task.thread.joinable()) task.thread.join();
  }
}

std::chrono::system_clock::time_point Resolver::Now() const {
  return config_.Clock ? config_.Clock() : std::chrono::system_clock::now();
}

log::Logger& Resolver::Log() const { return config_.Log ? *config_.Log : log::Default(); }

Resolver::Key Resolver::KeyOf(const Asset& asset, const Selector& selector) const {
  // The kind keeps a label "7" apart from version 7, whose selector texts are both "7".
  return {base_, config_.ProjectID, asset.Name, selector.Label.empty() ? "version" : "label",
          SelectorText(selector)};
}

Result<Set> Resolver::ResolveSet(const Context& ctx, const std::vector<Asset>& assets, const Selector& selector) {
  OT_RETURN_IF_ERROR(ValidateSelector(selector));
  // One 2-second bound covers the whole set, not each prompt.
  auto bounded = Context::WithTimeout(ctx, kFetchBound);
  Set set;
  Status failed;
  for (const Asset& asset : assets) {
    // The first asset of a name wins; a repeat is neither resolved nor checked.
    if (set.contains(asset.Name)) continue;
    Result<Value> value = Resolve(bounded.ctx, asset, selector);
    if (!value.ok()) {
      // Kept and returned after the loop, so that `cancel` runs on failure too.
      failed = printfmt::Errorf("resolving %s: %w", asset.Name, value.error());
      break;
    }
    set.emplace(asset.Name, std::move(*value));
  }
  bounded.cancel(std::nullopt);
  if (!failed.ok()) return Fail(failed.error());
  return set;
}

Result<Value> Resolver::Resolve(const Context& ctx, const Asset& asset, const Selector& selector) {
  OT_RETURN_IF_ERROR(ValidateSelector(selector));
  if (asset.Name.empty() || asset.ContractVersion < 1) {
    return Fail(printfmt::Errorf("invalid prompt asset %q", asset.Name));
  }
  const Key key = KeyOf(asset, selector);
  std::unique_lock lock(mu_);
  if (auto cached = cache_.find(key); cached != cache_.end()) {
    // The flight check keeps a second reader of the same aged entry from starting another refresh.
    if (Now() - cached->second.at >= kFresh && !flights_.contains(key)) {
      // Has to be in the map before mu_ is released: Refresh finds its flight there with `at`,
      // which throws on a missing key.
      flights_.emplace(key, std::make_shared<Flight>());
      // Finished refreshes are reaped here, so the list holds only the running ones.
      for (auto it = tasks_.begin(); it != tasks_.end();) {
        if (it->finished) {
          // Refresh sets `finished` under mu_ as its last step, so this join does not wait on a
          // thread that needs the lock held here.
          it->thread.join();
          it = tasks_.erase(it);
        } else {
          ++it;
        }
      }
      // List iterators stay valid while other tasks are added or erased, so the thread can keep
      // this one.
      auto task = tasks_.emplace(tasks_.end());
      task->thread = std::thread([this, key, asset, selector, task] { Refresh(key, asset, selector, task); });
    }
    return cached->second.value;
  }
  if (auto running = flights_.find(key); running != flights_.end()) {
    // The copy keeps the flight alive after Complete has erased it from the map.
    std::shared_ptr<Flight> flight = running->second;
    // The context has no signal to wait on together with the flight, so look at it in short steps.
    while (!flight->done && !ctx.Done()) completed_.wait_for(lock, std::chrono::milliseconds(10));
    // Looked at before the context's end, so a result that has arrived is used even if the context
    // ended too.
    if (flight->done) {
      if (flight->error) return Fail(*flight->error);
      return *flight->value;
    }
    lock.unlock();
    // This embedded text is not cached: the running fetch will still store its own result.
    if (!selector.Label.empty()) return Embedded(asset);
    return Fail(ctx.Err().error());
  }
  auto flight = std::make_shared<Flight>();
  flights_.emplace(key, flight);
  // The flight is in the map by now, so later callers of this key wait on it while other keys go
  // ahead.
  lock.unlock();

  auto bounded = Context::WithTimeout(ctx, kFetchBound);
  Result<Value> result = SafeFetch(bounded.ctx, asset, selector);
  bounded.cancel(std::nullopt);
  if (!result.ok() && !selector.Label.empty()) {
    Log().Warn("Langfuse prompt fetch failed; using embedded instruction",
               {{"name", asset.Name}, {"label", selector.Label}, {"error", result.error()}});
    result = Embedded(asset);
  }
  lock.lock();
  // Stored before Complete removes the flight; the other way round, a caller in between would find
  // neither and fetch again.
  if (result.ok()) cache_[key] = Entry{*result, Now()};
  lock.unlock();
  Complete(key, flight, result);
  return result;
}

void Resolver::Refresh(Key key, Asset asset, Selector selector, std::list<Task>::iterator task) {
  // Starts from the background context, since the call that set this off may have ended long
  // before.
  auto bounded = Context::WithTimeout(Context::Background(), kFetchBound);
  Result<Value> result = SafeFetch(bounded.ctx, asset, selector);
  bounded.cancel(std::nullopt);
  if (!result.ok()) {
    Log().Warn("Langfuse prompt refresh failed",
               {{"name", asset.Name}, {"selector", std::get<4>(key)}, {"error", result.error()}});
  }
  std::shared_ptr<Flight> flight;
  {
    std::lock_guard lock(mu_);
    if (result.ok()) {
      cache_[key] = Entry{*result, Now()};
    } else if (auto cached = cache_.find(key); cached != cache_.end()) {
      // The old text is served for another 60 seconds before the next attempt.
      cached->second.at = Now();
    }
    flight = flights_.at(key);
  }
  Complete(key, flight, result);
  std::lock_guard lock(mu_);
  // Last, because from here on Resolve may join the thread and erase the task.
  task->finished = true;
}

void Resolver::Complete(const Key& key, const std::shared_ptr<Flight>& flight, const Result<Value>& result) {
  {
    // Waiters read `done` and the result under the same lock, so they see both or neither.
    std::lock_guard lock(mu_);
    if (result.ok()) {
      flight->value = *result;
    } else {
      flight->error = result.error();
    }
    flight->done = true;
    flights_.erase(key);
  }
  completed_.notify_all();
}

Result<Value> Resolver::SafeFetch(const Context& ctx, const Asset& asset, const Selector& selector) const {
  // A thrown exception would leave the flight in the map, and in a Refresh thread it would end the
  // process.
  try {
    return Fetch(ctx, asset, selector);
  } catch (const std::exception& e) {
    return Fail(printfmt::Errorf("fetching Langfuse prompt %s: %s", asset.Name, e.what()));
  } catch (...) {
    return Fail(printfmt::Errorf("fetching Langfuse prompt %s: unknown failure", asset.Name));
  }
}

Result<Value> Resolver::Fetch(const Context& ctx, const Asset& asset, const Selector& selector) const {
  if (base_.empty() || config_.PublicKey.empty() || config_.SecretKey.empty()) {
    return Fail(Error::New("langfuse prompt connection is not configured"));
  }
  // One query parameter, so sorted order holds by itself.
  const std::string query = selector.Label.empty() ? "version=" + std::to_string(selector.Version)
                                                   : "label=" + text::QueryEscape(selector.Label);
  httpclient::Request request{
      .Method = "GET",
      .URL = base_ + "/api/public/v2/prompts/" + text::PathEscape(asset.Name) + "?" + query,
      .Headers = {{"Authorization", "Basic " + text::Base64Encode(config_.PublicKey + ":" + config_.SecretKey)}},
      .MaxResponseBytes = kMaxAnswerBytes,
  };
  Result<httpclient::Response> answer =
      config_.Client ? config_.Client(ctx, request) : httpclient::Do(ctx, request);
  if (!answer.ok()) return Fail(printfmt::Errorf("fetching Langfuse prompt %s: %w", asset.Name, answer.error()));
  if (answer->Status != 200) {
    return Fail(printfmt::Errorf("langfuse prompt %s returned HTTP %d", asset.Name, answer->Status));
  }
  // With exceptions off, bad JSON gives a discarded value, which is not an object and is refused
  // below.
  nlohmann::json body = nlohmann::json::parse(answer->Body, nullptr, /*allow_exceptions=*/false);
  if (!body.is_object()) {
    return Fail(printfmt::Errorf("decoding Langfuse prompt %s: %s", asset.Name, "the answer is not a JSON object"));
  }
  // A missing member reads as null, so both are treated alike from here on.
  const auto member = [&](const char* name) { return body.contains(name) ? body[name] : nlohmann::json(); };
  const nlohmann::json name = member("name"), type = member("type"), version = member("version");
  // `get` throws on a wrong type, so the types are settled before the values are read.
  if ((!name.is_null() && !name.is_string()) || (!type.is_null() && !type.is_string()) ||
      (!version.is_null() && !version.is_number_integer())) {
    return Fail(printfmt::Errorf("decoding Langfuse prompt %s: %s", asset.Name, "a member has the wrong type"));
  }
  const nlohmann::json prompt = member("prompt");
  if (!prompt.is_string()) {
    return Fail(printfmt::Errorf("langfuse prompt %s is not text: %s", asset.Name,
                                 std::string("found JSON ") + prompt.type_name()));
  }
  const std::string text = prompt.get<std::string>();
  const int64_t reported = version.is_null() ? 0 : version.get<int64_t>();
  // A text that could not be stored in the run's record would fail every run at its start.
  if (name.is_null() || name.get<std::string>() != asset.Name || type.is_null() || type.get<std::string>() != "text" ||
      reported <= 0 || text::TrimUnicodeSpace(text).empty() || !Storable(text) || (selector.Label.empty() && reported != selector.Version)) {
    return Fail(printfmt::Errorf("langfuse prompt %s has invalid name, type, version, or content", asset.Name));
  }
  return Value{.Text = text,
               .Name = asset.Name,
               .Source = "langfuse",
               .Hash = Hash(text),
               .ContractVersion = asset.ContractVersion,
               .Version = reported};
}

}  // namespace ot::prompts
