// A small registry for the core's tests: fixed tokens and cookies, recorded calls, scripted
// failures, and the two listeners kept so that a test can report changes through them.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "endpoints/api/apicore/registry.h"
#include "platform/auth/resolver.h"

namespace ot::apicore::testing {

// Answers come from public fields that a test fills in, and arguments are copied into private
// lists. The mutex covers those lists and the storing of the listeners; the credential maps, the
// two errors and direct reads of the listeners are outside it, so set them up before requests run
// on other tasks.
class FakeRegistry : public Laboratory {
 public:
  // Credentials it knows: bearer tokens and session cookie values to user ids.
  std::map<std::string, std::string> tokens = {{"tok-alice", "alice"}};
  std::map<std::string, std::string> cookies = {{"cookie-bob", "bob"}};
  // What CreateActor and NewLabObjects answer with, when set.
  std::optional<Error> actor_error;
  // Neither error is used up by a call: once set, it answers each later call until the test clears
  // it.
  std::optional<Error> objects_error;

  struct AuthCall {
    auth::Credential credential;
    std::optional<auth::Visitor> visitor;
  };
  // Returns a copy made under the lock, so a test can walk it while more calls are being recorded.
  std::vector<AuthCall> auth_calls() const {
    std::lock_guard lock(mu_);
    return auth_calls_;
  }
  std::vector<access::Target> targets() const {
    std::lock_guard lock(mu_);
    return targets_;
  }

  Result<models::Actor> CreateActor(const Context&, const models::Caller& caller,
                                    const access::Target& target) override {
    {
      // The target is recorded before actor_error is looked at, so a refused call shows up in
      // targets() as well. The inner block releases the lock before the answer is built.
      std::lock_guard lock(mu_);
      targets_.push_back(target);
    }
    if (actor_error) return Fail(*actor_error);
    // The caller is a variant. An alternative with a Principal member gives it directly, and any
    // other must carry an Actor; this is settled at compile time, so an alternative with neither
    // does not build.
    auth::Principal p = std::visit(
        [](const auto& c) -> auth::Principal {
          if constexpr (requires { c.Principal; }) {
            return c.Principal;
          } else {
            return c.Actor.Principal();
          }
        },
        caller);
    return models::NewActor(p);
  }
  Result<registry::LabObjects> NewLabObjects(const Context&, const models::Actor&) override {
    if (objects_error) return Fail(*objects_error);
    return registry::LabObjects{};
  }
  // Tries a bearer token, then a session cookie, and treats any other credential as anonymous. A
  // refused token or cookie also yields the anonymous principal, but with an error beside it, so
  // the error is what tells the two apart. The visitor is attached only in the last case.
  registry::Authentication AuthenticateCaller(const Context&, const auth::Credential& credential,
                                              const std::optional<auth::Visitor>& visitor) override {
    {
      std::lock_guard lock(mu_);
      auth_calls_.push_back({credential, visitor});
    }
    if (const auto* bearer = std::get_if<auth::Bearer>(&credential)) {
      if (auto it = tokens.find(bearer->token); it != tokens.end()) {
        return {auth::NewPrincipal(it->second, auth::TierFree, it->second + "@example.org"), std::nullopt};
      }
      return {auth::AnonymousPrincipal(), Error::New("unknown token")};
    }
    if (const auto* cookie = std::get_if<auth::SessionCookie>(&credential)) {
      // Tested before the cookies map, so an entry under this value would have no effect. The
      // sentinel is wrapped, not replaced by text, so a test can tell an outage from a refused
      // cookie.
      if (cookie->value == "unavailable") {
        return {auth::AnonymousPrincipal(), Error::Wrap(Error::From(auth::ErrUnavailable), "session platform timeout")};
      }
      if (auto it = cookies.find(cookie->value); it != cookies.end()) {
        return {auth::NewPrincipal(it->second, auth::TierFree, it->second + "@example.org"), std::nullopt};
      }
      return {auth::AnonymousPrincipal(), Error::New("session cookie refused")};
    }
    auth::Principal anon = auth::AnonymousPrincipal();
    return {visitor ? anon.WithVisitor(*visitor) : anon, std::nullopt};
  }
  void OnChange(ChangeListener listener) override {
    std::lock_guard lock(mu_);
    on_change = std::move(listener);
  }
  void OnOpenProgress(OpenProgressListener listener) override {
    std::lock_guard lock(mu_);
    on_progress = std::move(listener);
  }

  std::shared_ptr<registry::Registry> Registry() const override { return nullptr; }

  // Both listeners are empty until registered, and calling an empty std::function throws
  // std::bad_function_call.
  ChangeListener on_change;
  OpenProgressListener on_progress;

 private:
  // Mutable so that the const accessors can lock it.
  mutable std::mutex mu_;
  std::vector<AuthCall> auth_calls_;
  std::vector<access::Target> targets_;
};

// The user id a request ran as, as the fake registry's principals carry it.
inline std::string UserOf(const models::Caller& caller) {
  // Makes the same choice as CreateActor, so the id belongs to the principal that the actor was
  // built from.
  return std::visit(
      [](const auto& c) -> std::string {
        if constexpr (requires { c.Principal; }) {
          return c.Principal.UserID();
        } else {
          return c.Actor.Principal().UserID();
        }
      },
      caller);
}

}  // namespace ot::apicore::testing
