#include "store2-plugin/credential_backend.hpp"

#include <libsecret/secret.h>

#include <string_view>

namespace store2_plugin {

namespace {

const SecretSchema* credential_schema() {
  // Matched by attributes only, so records written by other programs with the same target are found.
  static const SecretSchema schema = {
      "ai.theosme.brevanto.Credential",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &schema;
}

struct Attributes {
  GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  Attributes() = default;
  explicit Attributes(GHashTable* existing) : table(existing) {}
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  void set(const char* name, const std::string& value) { g_hash_table_replace(table, g_strdup(name), g_strdup(value.c_str())); }
};

// The remote error names a locked or missing keyring answers with, for a caller whose libsecret
// does not map them.
bool names_locked_keyring(const GError* error) {
  if (!g_dbus_error_is_remote_error(error)) return false;
  gchar* name = g_dbus_error_get_remote_error(error);
  const std::string remote = name ? name : "";
  g_free(name);
  return remote == "org.freedesktop.Secret.Error.IsLocked" || remote == "org.freedesktop.Secret.Error.NoSuchObject";
}

// gnome-keyring answers a call on a collection that does not exist (the default alias names "login",
// which was never created) with UnknownMethod: "Object does not exist at path ...".
bool names_missing_collection(const GError* error) {
  return error->domain == G_DBUS_ERROR && error->code == G_DBUS_ERROR_UNKNOWN_METHOD && error->message &&
         std::string_view(error->message).find("Object does not exist at path") != std::string_view::npos;
}

bool is_locked_keyring(const GError* error) {
  return (error->domain == SECRET_ERROR &&
          (error->code == SECRET_ERROR_IS_LOCKED || error->code == SECRET_ERROR_NO_SUCH_OBJECT)) ||
         (error->domain == G_DBUS_ERROR && error->code == G_DBUS_ERROR_UNKNOWN_OBJECT) || names_missing_collection(error) ||
         (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED) || names_locked_keyring(error);
}

// `outcome` is what a locked keyring did to the key (CredentialError::keyring_locked).
CredentialError from_gerror(GError* error, std::string_view outcome) {
  std::string message = error->message ? error->message : "unknown error";
  const bool locked = is_locked_keyring(error);
  const bool unreachable = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR;
  g_error_free(error);
  if (locked) return CredentialError::keyring_locked(outcome);
  return unreachable ? CredentialError::no_storage_access(message) : CredentialError::platform_failure(message);
}

constexpr std::string_view kNotSaved = "the key was not saved";
constexpr std::string_view kNotRead = "the stored key could not be read";
constexpr std::string_view kNotRemoved = "the key was not removed";

class SecretServiceBackend final : public CredentialBackend {
  enum class Found { none, locked, unlocked };
  // Whether a record matching `query` is there, and whether one of them is unlocked; never prompts.
  static Found record_state(const Attributes& query) {
    GError* error = nullptr;
    GList* found = secret_password_searchv_sync(credential_schema(), query.table, SECRET_SEARCH_ALL, nullptr, &error);
    if (error) g_error_free(error);
    Found state = found ? Found::locked : Found::none;
    for (GList* it = found; it; it = it->next)
      if (SECRET_IS_ITEM(it->data) && !secret_item_get_locked(SECRET_ITEM(it->data))) state = Found::unlocked;
    g_list_free_full(found, g_object_unref);
    return state;
  }

 public:
  std::string_view kind() const override { return kSecretServiceStore; }
  std::expected<std::string, CredentialError> read(const std::string& target) override {
    Attributes query;
    query.set("target", target);
    GError* error = nullptr;
    gchar* secret = secret_password_lookupv_sync(credential_schema(), query.table, nullptr, &error);
    if (error) return std::unexpected(from_gerror(error, kNotRead));
    if (!secret) {
      // Nothing also when the unlock prompt was dismissed: a locked match says which it was.
      return std::unexpected(record_state(query) == Found::locked ? CredentialError::keyring_locked(kNotRead)
                                                                  : CredentialError::not_found());
    }
    std::string text(secret);
    secret_password_free(secret);
    if (!g_utf8_validate_len(text.data(), text.size(), nullptr)) return std::unexpected(CredentialError::bad_encoding());
    return text;
  }

  std::expected<void, CredentialError> write(const std::string& target, const std::string& account,
                                             const std::string& text) override {
    // Writing with the existing record's attributes replaces it and keeps its user name.
    GError* error = nullptr;
    Attributes query;
    query.set("target", target);
    GList* found = secret_password_searchv_sync(credential_schema(), query.table, SECRET_SEARCH_NONE, nullptr, &error);
    if (error) return std::unexpected(from_gerror(error, kNotSaved));
    Attributes attributes;
    if (found) {
      GHashTable* existing = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(found->data));
      g_list_free_full(found, g_object_unref);
      Attributes kept(existing);
      GHashTableIter it;
      gpointer name, value;
      g_hash_table_iter_init(&it, kept.table);
      while (g_hash_table_iter_next(&it, &name, &value))
        attributes.set(static_cast<const char*>(name), static_cast<const char*>(value));
    } else {
      attributes.set("target", target);
      attributes.set("service", target.size() > account.size() ? target.substr(account.size() + 1) : std::string());
      attributes.set("account", account);
      attributes.set("user", account);
    }
    // The label is what the keyring's own windows show; records are found by their attributes alone.
    const std::string label = "Brevanto: " + account;
    const gboolean stored = secret_password_storev_sync(credential_schema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                                        label.c_str(), text.c_str(), nullptr, &error);
    if (error) return std::unexpected(from_gerror(error, kNotSaved));
    // A dismissed unlock prompt stores nothing and may still answer success: the record must be there,
    // unlocked.
    if (!stored || record_state(query) != Found::unlocked) return std::unexpected(CredentialError::keyring_locked(kNotSaved));
    return {};
  }

  std::expected<void, CredentialError> remove(const std::string& target) override {
    Attributes query;
    query.set("target", target);
    GError* error = nullptr;
    const gboolean removed = secret_password_clearv_sync(credential_schema(), query.table, nullptr, &error);
    if (error) return std::unexpected(from_gerror(error, kNotRemoved));
    if (!removed) return std::unexpected(CredentialError::not_found());
    return {};
  }
};

}  // namespace

std::expected<std::shared_ptr<CredentialBackend>, CredentialError> open_secret_service_backend() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (!service) {
    std::string reason = error && error->message ? error->message : "no Secret Service";
    if (error) g_error_free(error);
    return std::unexpected(CredentialError::no_storage_access(reason));
  }
  g_object_unref(service);
  return std::make_shared<SecretServiceBackend>();
}

}  // namespace store2_plugin
