/*
 * Stores, reads and deletes API keys in the desktop's Secret Service through libsecret's
 * synchronous calls. An operation validates the owner, builds an attribute table from the service
 * and the owner's path, and makes its call under a BoundedCall, whose thread cancels it once the
 * context ends or kCallTimeout passes. A GError goes to Failure, which frees it and returns an
 * error naming the action and the owner's path.
 */
#include "runtime/desktop/keychain/keychain.h"

#include <libsecret/secret.h>

#include <thread>

#include "base/printfmt/printfmt.h"
#include "base/timetext/time.h"

namespace ot::keychain {
namespace {

// Items are found by service and account alone, whatever schema wrote them.
const SecretSchema kSchema = {"org.ostrel.studio.Keychain",
                              SECRET_SCHEMA_DONT_MATCH_NAME,
                              {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                              0,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};

// The attribute table of one item; owns its strings.
struct Attributes {
  // The table frees its keys and values with g_free, so even the literal names must be duplicated
  // on the heap.
  Attributes(const std::string& service, const std::string& account)
      : table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free)) {
    g_hash_table_insert(table, g_strdup("service"), g_strdup(service.c_str()));
    g_hash_table_insert(table, g_strdup("account"), g_strdup(account.c_str()));
  }
  ~Attributes() { g_hash_table_unref(table); }
  // A copy would share the pointer and unref the same table twice.
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  GHashTable* table;
};

// A GCancellable that is cancelled when the caller's context ends or the call's own time is up.
class BoundedCall {
 public:
  explicit BoundedCall(const Context& ctx)
      : derived_(Context::WithTimeout(ctx, kCallTimeout)), cancellable_(g_cancellable_new()) {
    // A caller that has already given up stops the call before it starts.
    if (derived_.ctx.Done()) g_cancellable_cancel(cancellable_);
    // The libsecret calls block their thread, so a second thread has to watch the context. The
    // stop token lets the destructor end the wait as soon as the call returns, without sitting out
    // the timeout.
    watchdog_ = std::jthread([this](std::stop_token stop) {
      if (derived_.ctx.Wait(stop)) g_cancellable_cancel(cancellable_);
    });
  }
  ~BoundedCall() {
    // The watchdog uses both the derived context and the cancellable, so it must have ended before
    // either is released.
    watchdog_.request_stop();
    watchdog_.join();
    derived_.cancel(std::nullopt);
    g_object_unref(cancellable_);
  }
  BoundedCall(const BoundedCall&) = delete;
  BoundedCall& operator=(const BoundedCall&) = delete;
  GCancellable* cancellable() const { return cancellable_; }

 private:
  Context::Cancellable derived_;
  GCancellable* cancellable_;
  std::jthread watchdog_;
};

// The failure in the keychain's words. Connection failures name the missing Secret Service.
Error Failure(std::string_view doing, const secrets::Owner& owner, GError* error) {
  const std::string message = error != nullptr ? error->message : "unknown failure";
  // A cancellation also lies in the G_IO_ERROR domain; without the exclusion, a timeout would be
  // reported as an unreachable service.
  const bool unreachable = error != nullptr && (error->domain == G_IO_ERROR || error->domain == G_DBUS_ERROR) &&
                           !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  const bool cancelled = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error != nullptr) g_error_free(error);
  if (cancelled) {
    return printfmt::Errorf(
        "keychain: %s %s: stopped before the Secret Service answered (the caller gave up or %v "
        "passed)",
        doing, owner.Path(), timetext::FormatDuration(kCallTimeout));
  }
  if (unreachable) {
    // The attached cause lets callers recognise an unreachable store without parsing the message.
    return Error::WithCause(printfmt::Sprintf("keychain: %s %s: no Secret Service is reachable on the session bus (%s)",
                                              doing, owner.Path(), message),
                            Error::From(secrets::ErrStoreUnreachable));
  }
  return printfmt::Errorf("keychain: %s %s: %s", doing, owner.Path(), message);
}

}  // namespace

Result<std::shared_ptr<Keychain>> New(std::string_view service) {
  if (service.empty()) return Fail("keychain: no service");
  return std::shared_ptr<Keychain>(new Keychain(std::string(service)));
}

Result<secrets::APIKey> Keychain::Get(const Context& ctx, const secrets::Owner& owner) {
  OT_RETURN_IF_ERROR(owner.Validate());
  Attributes attributes(service_, owner.Path());
  BoundedCall call(ctx);
  GError* error = nullptr;
  SecretValue* value = secret_password_lookupv_binary_sync(&kSchema, attributes.table, call.cancellable(), &error);
  if (error != nullptr) {
    if (value != nullptr) secret_value_unref(value);
    return Fail(Failure("reading", owner, error));
  }
  // A null value without an error means that no item matches: the result is a success holding an
  // unset key.
  if (value == nullptr) return secrets::APIKey();
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  // The length is passed explicitly, so a secret containing zero bytes is read whole.
  secrets::APIKey key(std::string(bytes, length));
  secret_value_unref(value);
  return key;
}

Status Keychain::Set(const Context& ctx, const secrets::Owner& owner, const secrets::APIKey& key) {
  OT_RETURN_IF_ERROR(owner.Validate());
  // Storing an unset key removes the item, so a later Get finds nothing instead of an empty
  // secret.
  if (!key.Set()) return Delete(ctx, owner);
  // The owner's path serves twice: as the attribute that Get and Delete look up, and as the item's
  // label.
  const std::string account = owner.Path();
  Attributes attributes(service_, account);
  BoundedCall call(ctx);
  SecretValue* value =
      secret_value_new(key.Reveal().data(), static_cast<gssize>(key.Reveal().size()), "application/octet-stream");
  GError* error = nullptr;
  const gboolean stored = secret_password_storev_binary_sync(&kSchema, attributes.table, SECRET_COLLECTION_DEFAULT,
                                                             account.c_str(), value, call.cancellable(), &error);
  // Our reference is dropped before the outcome is examined, so the success and failure paths both
  // release it.
  secret_value_unref(value);
  // A false result with no error set still fails, with "unknown failure" as its text.
  if (!stored || error != nullptr) return Failure("writing", owner, error);
  return {};
}

Status Keychain::Delete(const Context& ctx, const secrets::Owner& owner) {
  OT_RETURN_IF_ERROR(owner.Validate());
  Attributes attributes(service_, owner.Path());
  BoundedCall call(ctx);
  GError* error = nullptr;
  // False without an error means there was nothing to delete.
  secret_password_clearv_sync(&kSchema, attributes.table, call.cancellable(), &error);
  if (error != nullptr) return Failure("deleting", owner, error);
  return {};
}

}  // namespace ot::keychain
