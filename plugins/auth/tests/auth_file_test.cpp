#include <auth-plugin/auth_file.hpp>

#include "auth_file_format.hpp"
#include "clear_with.hpp"
#include "flaky_backend.hpp"

#include <auth-session/base64.hpp>
#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

namespace {

using namespace auth_plugin;
using auth_testing::FlakyKeys;
namespace fs = std::filesystem;

class AuthFile : public ::testing::Test {
 protected:
  test_support::TempDir dir;
  fs::path path = dir.path() / "local" / "auth.dpapi";
  FlakyKeys keys;
  AuthFileProtection protection{"ai.theosme.brevanto.stable", keys.slot};

  std::string bytes() const { return dir.read_file("local/auth.dpapi"); }
  std::string load_error() const {
    auto loaded = unprotect_auth_store(path, protection);
    return loaded ? "loaded" : loaded.error().text;
  }
  void write(const std::string& content) const { dir.write_file("local/auth.dpapi", content); }
};

TEST_F(AuthFile, SavesAndLoadsTheMapPrivately) {
  const AuthMap map{{"sb-auth-auth-token", R"({"access_token":"t\"1"})"}, {"", ""}, {"k", "ü\n"}};
  ASSERT_TRUE(protect_auth_store(path, map, protection));
  EXPECT_EQ(unprotect_auth_store(path, protection).value(), map);
  EXPECT_TRUE(bytes().starts_with("corvane-auth-dpapi-v1:"));
  EXPECT_EQ(bytes().find("access_token"), std::string::npos);
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(path.parent_path()).permissions(), fs::perms::owner_all);
  // The key was made by the first save and is kept in the secure store.
  EXPECT_EQ(keys.backend->records.records().size(), 1u);

  ASSERT_TRUE(protect_auth_store(path, {}, protection));
  EXPECT_EQ(unprotect_auth_store(path, protection).value(), AuthMap{});
}

TEST_F(AuthFile, RefusesEveryOtherForm) {
  ASSERT_TRUE(protect_auth_store(path, {{"a", "b"}}, protection));
  const std::string good = bytes();
  const std::string base64 = good.substr(kAuthFilePrefix.size());
  ASSERT_TRUE(base64.ends_with("="));
  const auto sealed = [&](const std::string& plaintext) { return encode_auth_file(protection.seal(plaintext).value()); };
  std::string flipped = *auth_session::decode_base64(base64, auth_session::Base64::standard_padded);
  flipped.back() ^= 1;
  for (const auto& [content, error] : std::vector<std::pair<std::string, std::string>>{
           {good.substr(0, 21), "unsupported auth file format"},
           {"Corvane-auth-dpapi-v1:" + base64, "unsupported auth file format"},
           {good + "\n", "invalid auth file encoding"},
           {good.substr(0, good.find('=')), "invalid auth file encoding"},
           {std::string(kAuthFilePrefix), "auth file protection failed: the sealed data could not be opened"},
           {encode_auth_file(flipped), "auth file protection failed: the sealed data could not be opened"},
           {sealed(R"({"a":1})"), "invalid type: integer `1`, expected a string at line 1 column 6"},
           {sealed(R"({"a":"x"} x)"), "trailing characters at line 1 column 11"},
           {sealed(R"({"a":"x","a":"y"} )"), "loaded"},
       }) {
    write(content);
    EXPECT_EQ(load_error(), error) << content;
  }
  write(sealed(R"({"a":"x","a":"y"})"));
  EXPECT_EQ(unprotect_auth_store(path, protection).value(), (AuthMap{{"a", "y"}}));

  fs::remove(path);
  auto missing = unprotect_auth_store(path, protection);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_not_found()) << missing.error().text;
}

TEST_F(AuthFile, AKeyThatIsGoneOrUnreadableIsTheProtectionFailure) {
  ASSERT_TRUE(protect_auth_store(path, {{"a", "b"}}, protection));
  keys.backend->fail_reads = store2_plugin::CredentialError::platform_failure("bus gone");
  EXPECT_EQ(load_error(), "auth file protection failed: Platform failure: bus gone");
  EXPECT_FALSE(protect_auth_store(path, {{"a", "c"}}, protection));
  keys.backend->fail_reads.reset();
  EXPECT_EQ(unprotect_auth_store(path, protection).value(), (AuthMap{{"a", "b"}}));
  for (const auto& [target, _] : keys.backend->records.records()) (void)keys.backend->records.remove(target);
  EXPECT_EQ(load_error(), "auth file protection failed: the key is not in the secure store");
}

// The read-back sees another key than the save sealed with: the save is undone.
TEST_F(AuthFile, AFailedVerificationRestoresTheEarlierFileOrRemovesTheNewOne) {
  ASSERT_TRUE(protect_auth_store(path, {{"a", "b"}}, protection));
  const std::string earlier = bytes();
  const auto replace_key_once = [&](char fill) {
    keys.backend->after_read = [&, fill] {
      keys.backend->after_read = nullptr;
      for (const auto& [target, record] : keys.backend->records.records())
        (void)keys.backend->records.write(target, record.user,
                                          auth_session::encode_base64(std::string(32, fill),
                                                                      auth_session::Base64::standard_padded));
    };
  };
  replace_key_once('k');
  auto saved = protect_auth_store(path, {{"a", "c"}}, protection);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text, "encrypted auth verification failed");
  EXPECT_EQ(bytes(), earlier);

  fs::remove(path);
  replace_key_once('j');
  EXPECT_FALSE(protect_auth_store(path, {{"a", "c"}}, protection));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(path.parent_path()), {}), std::vector<fs::path>{});
}

TEST_F(AuthFile, ClearLeavesNothingOrAProtectedEmptyMap) {
  EXPECT_TRUE(clear_protected_auth(path, protection));
  EXPECT_FALSE(fs::exists(path.parent_path()));

  ASSERT_TRUE(protect_auth_store(path, {{"a", "b"}}, protection));
  auto failing_delete = +[](const char*) {
    errno = EBUSY;
    return -1;
  };
  auto cleared = clear_protected_auth_with(path, protection, failing_delete);
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error().code, std::errc::device_or_resource_busy);
  EXPECT_EQ(unprotect_auth_store(path, protection).value(), AuthMap{});

  // Deleting succeeds: the overwrite's failure does not count.
  keys.backend->fail_reads = store2_plugin::CredentialError::platform_failure("bus gone");
  EXPECT_TRUE(clear_protected_auth(path, protection));
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
