// The broker token in the Secret Service through libsecret.
#include "platform/secret_store.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace orvanel::platform {
namespace {

constexpr const char* kAttribute = "service";
constexpr const char* kBroker = "broker";
constexpr const char* kLabel = "Orvanel broker token";

const SecretSchema* token_schema() {
  static const SecretSchema schema = {
      "com.orvanel.orvanel.BrokerToken",
      SECRET_SCHEMA_NONE,
      {{kAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// GDBus ends the whole process when its shared session-bus connection closes; a print agent must not die
// because the keyring's bus went away, so the store asks for that connection first and turns this off.
void keep_process_on_bus_loss(GCancellable* cancellable) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, &error);
  if (bus != nullptr) {
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    g_object_unref(bus);
  }
  if (error != nullptr) g_error_free(error);  // libsecret meets the same failure and words it
}

// One call's bound: a watch thread cancels the call once kSecretStoreBound has passed. libsecret gives up a
// cancelled call at once, an unlock prompt included (it dismisses the prompt).
class Bound {
 public:
  Bound() : cancellable_(g_cancellable_new()), watch_([this] { watch(); }) {}
  ~Bound() {
    finish();
    g_object_unref(cancellable_);
  }
  Bound(const Bound&) = delete;
  Bound& operator=(const Bound&) = delete;

  GCancellable* cancellable() const { return cancellable_; }

  // Stops the watch; answers whether the bound had passed.
  bool finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    ended_.notify_all();
    if (watch_.joinable()) watch_.join();
    return expired_;
  }

 private:
  void watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (ended_.wait_for(lock, kSecretStoreBound, [this] { return done_; })) return;
    expired_ = true;
    g_cancellable_cancel(cancellable_);
  }

  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  bool expired_ = false;
  std::thread watch_;
};

// A call that was sent and got no answer: the store may still carry it out.
bool unanswered(const GError* error, bool bound_passed) {
  if (bound_passed && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return true;
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return true;
  return error->domain == G_DBUS_ERROR &&
         (error->code == G_DBUS_ERROR_NO_REPLY || error->code == G_DBUS_ERROR_TIMEOUT ||
          error->code == G_DBUS_ERROR_TIMED_OUT);
}

// After a failure libsecret's cached service proxy is dropped: a keyring daemon that restarted has a new
// unique name on the bus, and the next call must find it afresh.
SecretStoreFailure take_failure(GError* error, bool bound_passed) {
  SecretStoreFailure failure;
  if (unanswered(error, bound_passed)) {
    failure.kind = SecretStoreFailure::Kind::no_answer;
    failure.message = bound_passed ? "the Secret Service did not answer within " +
                                         std::to_string(kSecretStoreBound.count()) + " seconds"
                                   : (error->message != nullptr ? error->message : "no answer");
  } else {
    failure.message = error->message != nullptr ? error->message : "unknown error";
  }
  g_error_free(error);
  secret_service_disconnect();
  return failure;
}

// The store is not there at all: no session bus, or nothing on it owns the Secret Service's name.
bool no_secret_service(const GError* error) {
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_FILE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_FAILED:
        return true;
      default:
        return false;
    }
  }
  // Connecting to the bus itself failed (no address, no socket, closed connection).
  return error->domain == G_IO_ERROR && error->code != G_IO_ERROR_CANCELLED;
}

}  // namespace

SecretResult<std::optional<std::string>> read_broker_token() {
  Bound bound;
  keep_process_on_bus_loss(bound.cancellable());
  GError* error = nullptr;
  gchar* secret =
      secret_password_lookup_sync(token_schema(), bound.cancellable(), &error, kAttribute, kBroker, nullptr);
  const bool passed = bound.finish();
  if (error != nullptr) return take_failure(error, passed);
  if (secret == nullptr) return std::optional<std::string>{};
  std::string token(secret);
  secret_password_free(secret);
  return std::optional<std::string>(std::move(token));
}

SecretResult<void> store_broker_token(std::string_view token) {
  Bound bound;
  keep_process_on_bus_loss(bound.cancellable());
  GError* error = nullptr;
  const std::string value(token);
  gboolean ok = secret_password_store_sync(token_schema(), SECRET_COLLECTION_DEFAULT, kLabel, value.c_str(),
                                           bound.cancellable(), &error, kAttribute, kBroker, nullptr);
  const bool passed = bound.finish();
  if (error != nullptr) return take_failure(error, passed);
  if (!ok) return SecretStoreFailure{"the Secret Service did not store the token"};
  return {};
}

SecretResult<void> delete_broker_token() {
  Bound bound;
  keep_process_on_bus_loss(bound.cancellable());
  GError* error = nullptr;
  // FALSE without an error only says that there was nothing to remove.
  secret_password_clear_sync(token_schema(), bound.cancellable(), &error, kAttribute, kBroker, nullptr);
  const bool passed = bound.finish();
  if (error == nullptr) return {};
  const bool nothing_there = !unanswered(error, passed) && no_secret_service(error);
  SecretStoreFailure failure = take_failure(error, passed);
  if (nothing_there) return {};
  return failure;
}

}  // namespace orvanel::platform
