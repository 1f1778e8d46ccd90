// The broker token in the Secret Service through libsecret.
#include "platform/secret_store.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <string>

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
void keep_process_on_bus_loss() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus != nullptr) {
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    g_object_unref(bus);
  }
  if (error != nullptr) g_error_free(error);  // libsecret meets the same failure and words it
}

// After a failure libsecret's cached service proxy is dropped: a keyring daemon that restarted has a new
// unique name on the bus, and the next call must find it afresh.
std::string take_message(GError* error) {
  std::string text = error->message != nullptr ? error->message : "unknown error";
  g_error_free(error);
  secret_service_disconnect();
  return text;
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

Result<std::optional<std::string>> read_broker_token() {
  keep_process_on_bus_loss();
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(token_schema(), nullptr, &error, kAttribute, kBroker, nullptr);
  if (error != nullptr) return fail(take_message(error));
  if (secret == nullptr) return std::optional<std::string>{};
  std::string token(secret);
  secret_password_free(secret);
  return std::optional<std::string>(std::move(token));
}

Status store_broker_token(std::string_view token) {
  keep_process_on_bus_loss();
  GError* error = nullptr;
  const std::string value(token);
  gboolean ok = secret_password_store_sync(token_schema(), SECRET_COLLECTION_DEFAULT, kLabel, value.c_str(),
                                           nullptr, &error, kAttribute, kBroker, nullptr);
  if (error != nullptr) return fail(take_message(error));
  if (!ok) return fail("the Secret Service did not store the token");
  return {};
}

Status delete_broker_token() {
  keep_process_on_bus_loss();
  GError* error = nullptr;
  // FALSE without an error only says that there was nothing to remove.
  secret_password_clear_sync(token_schema(), nullptr, &error, kAttribute, kBroker, nullptr);
  if (error == nullptr) return {};
  const bool nothing_there = no_secret_service(error);
  std::string text = take_message(error);
  if (nothing_there) return {};
  return fail(text);
}

}  // namespace orvanel::platform
