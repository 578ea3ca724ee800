#include "store2-plugin/credential_backend.hpp"

#include <libsecret/secret.h>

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

CredentialError from_gerror(GError* error) {
  std::string message = error->message ? error->message : "unknown error";
  const bool unreachable = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
                           (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED);
  g_error_free(error);
  return unreachable ? CredentialError::no_storage_access(message) : CredentialError::platform_failure(message);
}

class SecretServiceBackend final : public CredentialBackend {
 public:
  std::string_view kind() const override { return kSecretServiceStore; }
  std::expected<std::string, CredentialError> read(const std::string& target) override {
    Attributes query;
    query.set("target", target);
    GError* error = nullptr;
    gchar* secret = secret_password_lookupv_sync(credential_schema(), query.table, nullptr, &error);
    if (error) return std::unexpected(from_gerror(error));
    if (!secret) return std::unexpected(CredentialError::not_found());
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
    if (error) return std::unexpected(from_gerror(error));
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
    secret_password_storev_sync(credential_schema(), attributes.table, SECRET_COLLECTION_DEFAULT, target.c_str(),
                                text.c_str(), nullptr, &error);
    if (error) return std::unexpected(from_gerror(error));
    return {};
  }

  std::expected<void, CredentialError> remove(const std::string& target) override {
    Attributes query;
    query.set("target", target);
    GError* error = nullptr;
    const gboolean removed = secret_password_clearv_sync(credential_schema(), query.table, nullptr, &error);
    if (error) return std::unexpected(from_gerror(error));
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
