#pragma once
// The voiceprint flows' fixture: the migrated app.db behind a real pool on a threaded runtime, and
// store2's secure store over an in-memory credential backend whose calls can be made to fail.
#include "transcription-plugin/voiceprint_promotion.hpp"

#include "voiceprint_fixture.hpp"

#include <async/runtime.hpp>
#include <async/task.hpp>
#include <db-core/connect.hpp>
#include <store2-plugin/secure_store.hpp>

#include <set>

namespace transcription_plugin::testing {

inline constexpr const char* kSecretsIdentifier = "app.brevanto.voiceprint-tests";

// Records in memory; `fail` (op "read", "write" or "remove", and the record's target) makes a call
// fail as the platform would.
class FaultyBackend final : public store2_plugin::CredentialBackend {
 public:
  using Rule = std::function<bool(std::string_view op, const std::string& target)>;
  std::string_view kind() const override { return store2_plugin::kMemoryStore; }
  std::expected<std::string, store2_plugin::CredentialError> read(const std::string& target) override {
    if (fails("read", target)) return std::unexpected(store2_plugin::CredentialError::platform_failure("injected"));
    return memory_.read(target);
  }
  std::expected<void, store2_plugin::CredentialError> write(const std::string& target, const std::string& account,
                                                            const std::string& text) override {
    if (fails("write", target)) return std::unexpected(store2_plugin::CredentialError::platform_failure("injected"));
    return memory_.write(target, account, text);
  }
  std::expected<void, store2_plugin::CredentialError> remove(const std::string& target) override {
    if (fails("remove", target)) return std::unexpected(store2_plugin::CredentialError::platform_failure("injected"));
    return memory_.remove(target);
  }
  void set_rule(Rule rule) {
    std::lock_guard lock(mutex_);
    rule_ = std::move(rule);
  }
  std::set<std::string> targets() const {
    std::set<std::string> out;
    for (const auto& [target, record] : memory_.records()) out.insert(target);
    return out;
  }

 private:
  bool fails(std::string_view op, const std::string& target) {
    std::lock_guard lock(mutex_);
    return rule_ && rule_(op, target);
  }
  std::mutex mutex_;
  Rule rule_;
  store2_plugin::MemoryCredentialBackend memory_;
};

inline std::string secret_target(std::string_view scope, std::string_view key) {
  return store2_plugin::CredentialLocation{store2_plugin::secure_store_service(kSecretsIdentifier),
                                           store2_plugin::secure_store_account(kSecretsIdentifier, std::string(scope),
                                                                               std::string(key))}
      .target();
}

// A rule failing `op` for the secret (scope, key).
inline FaultyBackend::Rule failing(std::string op, std::string_view scope, std::string_view key) {
  return [op, target = secret_target(scope, key)](std::string_view o, const std::string& t) {
    return o == op && t == target;
  };
}

struct SecretsSlot {
  std::shared_ptr<FaultyBackend> backend = std::make_shared<FaultyBackend>();
  store2_plugin::CredentialBackendSlot slot{[backend = backend] {
    return std::expected<std::shared_ptr<store2_plugin::CredentialBackend>, store2_plugin::CredentialError>(backend);
  }};
  store2_plugin::SecureStore store() { return store2_plugin::SecureStore(kSecretsIdentifier, slot); }
};

inline async::Task<std::expected<std::optional<std::string>, std::string>> read_secret(std::shared_ptr<SecretsSlot> s,
                                                                                       std::string scope,
                                                                                       std::string key) {
  auto job = [s, scope, key] { return s->store().read(store2_plugin::Origin::native, scope, key); };
  co_return co_await async::run_blocking(job);
}
inline async::Task<std::expected<void, std::string>> write_secret(std::shared_ptr<SecretsSlot> s, std::string scope,
                                                                  std::string key, std::string text) {
  auto job = [s, scope, key, text] { return s->store().write(store2_plugin::Origin::native, scope, key, text); };
  auto written = co_await async::run_blocking(job);
  if (!written) co_return std::unexpected(written.error());
  co_return std::expected<void, std::string>{};
}
inline async::Task<std::expected<void, std::string>> remove_secret(std::shared_ptr<SecretsSlot> s, std::string scope,
                                                                   std::string key) {
  auto job = [s, scope, key] { return s->store().remove(store2_plugin::Origin::native, scope, key); };
  co_return co_await async::run_blocking(job);
}

class VoiceprintFlowTest : public VoiceprintDbTest {
 public:
  async::Runtime runtime{async::Runtime::Options{.threads = 2, .blocking_threads = 4}};
  std::shared_ptr<SecretsSlot> secrets = std::make_shared<SecretsSlot>();
  std::optional<db_core::Db> db;
  std::optional<VoiceprintContext> context;
  VoiceprintContext& ctx() { return *context; }

  void SetUp() override {
    VoiceprintDbTest::SetUp();
    auto opened = runtime.block_on(db_core::db_core_connect({.max_connections = 3, .path = db_path()}));
    ASSERT_TRUE(opened) << opened.error().to_string();
    db.emplace(*opened);
    context.emplace(VoiceprintContext{*db, {}});
    context->secrets.read = [s = secrets](std::string scope, std::string key) { return read_secret(s, scope, key); };
    context->secrets.write = [s = secrets](std::string scope, std::string key, std::string text) {
      return write_secret(s, scope, key, text);
    };
    context->secrets.remove = [s = secrets](std::string scope, std::string key) { return remove_secret(s, scope, key); };
  }
  void TearDown() override {
    if (db) runtime.block_on(db->close());
    runtime.shutdown();
  }

  template <class T>
  T run(async::Task<T> task) {
    return runtime.block_on(std::move(task));
  }
  FaultyBackend& backend() { return *secrets->backend; }
  void put_secret(std::string_view scope, std::string_view key, const std::string& text) {
    ASSERT_TRUE(secrets->store().write(store2_plugin::Origin::native, std::string(scope), std::string(key), text));
  }
  std::optional<std::string> secret(std::string_view scope, std::string_view key) {
    return secrets->store().read(store2_plugin::Origin::native, std::string(scope), std::string(key)).value_or(std::nullopt);
  }
  // A live candidate of t1 with its vector "<id>-vector".
  void seed_candidate(std::string_view id, std::int64_t channel, std::optional<std::int64_t> index,
                      std::int64_t start_ms = 1000, std::string_view expires = "2027-01-01T00:00:00.000Z") {
    auto c = new_candidate(id);
    c.speaker_channel = channel;
    c.speaker_index = index;
    c.source_start_ms = start_ms;
    c.source_end_ms = start_ms + 2000;
    const auto label = source_speaker_label(channel, index);
    c.source_speaker_label = label;
    c.expires_at = expires;
    auto inserted = insert_voiceprint_candidate(conn(), c);
    ASSERT_TRUE(inserted) << inserted.error().to_string();
    put_secret(kCandidateScope, id, std::string(id) + "-vector");
  }

  // Rows (live or retired) and secrets belong together: the targets of the rows whose vector exists,
  // the live rows without one, and the vectors without a row.
  struct Consistency {
    std::vector<std::string> live_without_secret;
    std::vector<std::string> secrets_without_row;
  };
  Consistency consistency() {
    Consistency out;
    std::set<std::string> row_targets;
    for (const auto& line : rows("SELECT keyring_scope, keyring_key, deleted_at IS NULL FROM voiceprint_candidates "
                                 "UNION ALL SELECT keyring_scope, keyring_key, deleted_at IS NULL FROM voiceprint_exemplars")) {
      const auto first = line.find('|'), second = line.rfind('|');
      const auto scope = line.substr(0, first), key = line.substr(first + 1, second - first - 1);
      row_targets.insert(secret_target(scope, key));
      if (line.substr(second + 1) == "1" && !backend().targets().contains(secret_target(scope, key)))
        out.live_without_secret.push_back(scope + ":" + key);
    }
    for (const auto& target : backend().targets())
      if (!row_targets.contains(target)) out.secrets_without_row.push_back(target);
    return out;
  }
};

}  // namespace transcription_plugin::testing
