#include <store2-plugin/secure_store.hpp>

#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

namespace {

using namespace store2_plugin;

constexpr const char* kStable = "ai.theosme.brevanto.stable";
constexpr const char* kDev = "ai.theosme.brevanto.dev";

TEST(SecureStoreNames, ServiceAndLegacyLocationsFollowTheIdentifier) {
  struct Case {
    const char* identifier;
    const char* service;
    std::vector<std::string> legacy_targets;  // for scope "s", key "k"
  };
  const Case cases[] = {
      {kStable, "com.corvane.stable.secure-store", {"s:k.ai.theosme.brevanto.stable.secure-store"}},
      {"ai.theosme.brevanto.staging", "com.corvane.staging.secure-store",
       {"s:k.ai.theosme.brevanto.staging.secure-store"}},
      {"ai.theosme.brevanto.Dalmeric", "com.corvane.stable.secure-store",
       {"s:k.ai.theosme.brevanto.Dalmeric.secure-store"}},
      {kDev, "com.corvane.dev.secure-store",
       {"s:k.com.corvane.dev.secure-store", "s:k.ai.theosme.brevanto.dev.secure-store"}},
      {"ai.theosme.brevanto.nightly", "ai.theosme.brevanto.nightly.secure-store", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(secure_store_service(c.identifier), c.service);
    std::vector<std::string> targets;
    for (const auto& location : secure_store_legacy_locations(c.identifier, "s", "k")) targets.push_back(location.target());
    EXPECT_EQ(targets, c.legacy_targets) << c.identifier;
  }
  EXPECT_EQ(secure_store_account(kDev, "s", "k"), "v2:s:k");
  EXPECT_EQ(secure_store_account(kStable, "s", "k"), "s:k");
}

class SecureStoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<MemoryCredentialBackend> backend = std::make_shared<MemoryCredentialBackend>();
  CredentialBackendSlot slot{[this] { return std::expected<std::shared_ptr<CredentialBackend>, CredentialError>(backend); }};

  SecureStore store(const char* identifier = kStable) { return SecureStore(identifier, slot); }
  bool has(const std::string& target) const { return backend->records().contains(target); }
};

TEST_F(SecureStoreTest, NativeAccountsAreRefusedToTheFrontEndBeforeAnyOtherCheck) {
  const std::pair<const char*, const char*> reserved[] = {
      {"e2ee", "account:1:recovery-v1"}, {"e2ee", " "}, {"e2ee:x", "k"},
      {"voiceprint_candidates", "v1"},   {"voiceprint_exemplars", "v2"},     {"brevanto", "device_token"},
      {"auth", "auth-file-key"},         {"sync", "relay_token"},            {"sync", "anything"},
  };
  for (auto [scope, key] : reserved) {
    const auto expected = std::string("secure-store account is reserved for native use");
    EXPECT_EQ(store().read(Origin::front_end, scope, key).error(), expected) << scope;
    EXPECT_EQ(store().write(Origin::front_end, scope, key, "x").error(), expected) << scope;
    EXPECT_EQ(store().remove(Origin::front_end, scope, key).error(), expected) << scope;
  }
  EXPECT_TRUE(backend->records().empty());

  ASSERT_TRUE(store().write(Origin::native, "voiceprint_candidates", "v1", "print"));
  EXPECT_EQ(store().read(Origin::native, "voiceprint_candidates", "v1").value(), "print");
  EXPECT_TRUE(store().write(Origin::front_end, "voiceprint", "k", "not reserved"));
}

TEST_F(SecureStoreTest, NativeAccountsAreRefusedUnderTheirLegacyNamesToo) {
  // On the development build a native record's account is "v2:e2ee:..."; the front end's scope "v2" and
  // key "e2ee:..." name it as the legacy location of "v2:v2:e2ee:...".
  const std::string native = "v2:e2ee:account:1:recovery-v1.com.corvane.dev.secure-store";
  ASSERT_TRUE(store(kDev).write(Origin::native, "e2ee", "account:1:recovery-v1", "root key"));
  ASSERT_TRUE(has(native));
  const auto expected = std::string("secure-store account is reserved for native use");
  for (const char* identifier : {kDev, kStable}) {
    EXPECT_EQ(store(identifier).read(Origin::front_end, "v2", "e2ee:account:1:recovery-v1").error(), expected);
    EXPECT_EQ(store(identifier).write(Origin::front_end, "v2", "e2ee:account:1:recovery-v1", "x").error(), expected);
    EXPECT_EQ(store(identifier).remove(Origin::front_end, "v2", "e2ee:account:1:recovery-v1").error(), expected);
    EXPECT_EQ(store(identifier).read(Origin::front_end, "v2:voiceprint_exemplars", "v1").error(), expected);
  }
  EXPECT_EQ(backend->records().size(), 1u);
  EXPECT_EQ(backend->records().at(native).text, "root key");
  EXPECT_TRUE(store(kDev).write(Origin::front_end, "v2", "settings", "not reserved"));
}

TEST_F(SecureStoreTest, BlankScopeOrKeyFailsAndDeleteClearsLegacyCopiesFirst) {
  const std::string blank = "secure-store scope and key must not be empty";
  EXPECT_EQ(store().read(Origin::front_end, " \t\u3000", "k").error(), blank);
  EXPECT_EQ(store().write(Origin::front_end, "s", "", "v").error(), blank);

  ASSERT_TRUE(backend->write("s: .ai.theosme.brevanto.stable.secure-store", "s: ", "old"));
  EXPECT_EQ(store().remove(Origin::front_end, "s", " ").error(), blank);
  EXPECT_FALSE(has("s: .ai.theosme.brevanto.stable.secure-store"));
}

TEST_F(SecureStoreTest, ReadMovesALegacySecretToTheCurrentName) {
  ASSERT_TRUE(backend->write("s:k.ai.theosme.brevanto.stable.secure-store", "s:k", "legacy"));
  EXPECT_EQ(store().read(Origin::front_end, "s", "k").value(), "legacy");
  EXPECT_TRUE(has("s:k.com.corvane.stable.secure-store"));
  EXPECT_FALSE(has("s:k.ai.theosme.brevanto.stable.secure-store"));
}

TEST_F(SecureStoreTest, DevelopmentBuildSearchesInOrderAndStopsAtTheFirstFound) {
  ASSERT_TRUE(backend->write("s:k.com.corvane.dev.secure-store", "s:k", "second"));
  ASSERT_TRUE(backend->write("s:k.ai.theosme.brevanto.dev.secure-store", "s:k", "third"));
  EXPECT_EQ(store(kDev).read(Origin::front_end, "s", "k").value(), "second");
  EXPECT_EQ(backend->records().at("v2:s:k.com.corvane.dev.secure-store").text, "second");
  EXPECT_TRUE(has("s:k.ai.theosme.brevanto.dev.secure-store")) << "later locations are not touched";

  ASSERT_TRUE(store(kDev).write(Origin::front_end, "s", "k", "new"));
  EXPECT_FALSE(has("s:k.ai.theosme.brevanto.dev.secure-store")) << "a write removes every legacy copy";
}

TEST_F(SecureStoreTest, ValuesRoundTripAndMissingOnesAreNothing) {
  EXPECT_EQ(store().read(Origin::front_end, "llm", "openai").value(), std::nullopt);
  EXPECT_TRUE(store().remove(Origin::front_end, "llm", "openai"));

  ASSERT_TRUE(store().write(Origin::front_end, "llm", "openai", ""));
  EXPECT_EQ(store().read(Origin::front_end, "llm", "openai").value(), std::optional<std::string>(""));
  ASSERT_TRUE(store().remove(Origin::front_end, "llm", "openai"));
  EXPECT_EQ(store().read(Origin::front_end, "llm", "openai").value(), std::nullopt);
}

TEST_F(SecureStoreTest, SecretLimitCountsUtf16Units) {
  const std::string too_long = "Value of 'secret' is longer than the platform limit of 2560 chars";
  std::string astral;
  for (int i = 0; i < 640; ++i) astral += "\U0001F600";
  struct Case {
    std::string value;
    bool fits;
  };
  const Case cases[] = {
      {std::string(1280, 'a'), true}, {std::string(1281, 'a'), false},
      {astral, true},                 {astral + "a", false},
      {std::string(1280, 'a').replace(0, 1, "\u00e9"), true},
  };
  for (const auto& c : cases) {
    auto written = store().write(Origin::front_end, "s", "k", c.value);
    EXPECT_EQ(written.has_value(), c.fits) << c.value.size();
    if (!c.fits) {
      EXPECT_EQ(written.error(), too_long);
    }
  }
  // native callers are not bound by it: a voiceprint vector is 1,368 characters
  const std::string vector(1368, 'A');
  ASSERT_TRUE(store().write(Origin::native, "voiceprint_candidates", "c1", vector));
  EXPECT_EQ(store().read(Origin::native, "voiceprint_candidates", "c1").value(), vector);
}

TEST(CredentialBackendSlotTest, FailedInstallationIsReportedOnceThenNoDefaultStore) {
  int attempts = 0;
  CredentialBackendSlot slot([&]() -> std::expected<std::shared_ptr<CredentialBackend>, CredentialError> {
    ++attempts;
    return std::unexpected(CredentialError::no_storage_access("no bus"));
  });
  SecureStore store(kStable, slot);
  EXPECT_EQ(store.read(Origin::native, "s", "k").error(), "Couldn't access platform storage: no bus");
  EXPECT_EQ(store.read(Origin::native, "s", "k").error(),
            "No default store has been set, so cannot search or create entries");
  EXPECT_EQ(attempts, 1);
}

}  // namespace

namespace {

TEST(FileCredentialBackend, KeepsRecordsPrivateAndTheFirstUserName) {
  test_support::TempDir dir;
  auto backend = store2_plugin::make_file_credential_backend(dir.path() / "secrets");
  ASSERT_TRUE(backend->write("s:k.svc", "s:k", "one"));
  ASSERT_TRUE(backend->write("s:k.svc", "other", "two"));
  EXPECT_EQ(backend->read("s:k.svc").value(), "two");

  const auto dir_mode = std::filesystem::status(dir.path() / "secrets").permissions();
  EXPECT_EQ(dir_mode, std::filesystem::perms::owner_all);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "secrets")) {
    EXPECT_EQ(entry.status().permissions(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_NE(dir.read_file(entry.path().lexically_relative(dir.path())).find("\"user\":\"s:k\""), std::string::npos);
  }
  ASSERT_TRUE(backend->remove("s:k.svc"));
  EXPECT_TRUE(backend->read("s:k.svc").error().is_not_found());
}

}  // namespace
