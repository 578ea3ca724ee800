#include <auth-session/auth_store.hpp>

#include <gtest/gtest.h>

namespace {

using namespace auth_session;

TEST(SessionKey, OnlyTheExactSuffixCounts) {
  for (const auto& [key, session] : std::vector<std::pair<std::string, bool>>{
           {"sb-auth-auth-token", true}, {"-auth-token", true}, {"auth-token", false}, {"sb-x-Auth-Token", false},
           {"sb-x-auth-token ", false}, {"", false}})
    EXPECT_EQ(is_session_key(key), session) << key;
}

TEST(CurrentSession, TakesTheFirstNonEmptySessionEntryInByteOrder) {
  EXPECT_EQ(current_session({{"other", "x"}}).value(), std::nullopt);
  // "sb-a-..." sorts first but holds nothing; "sb-b-..." is taken, "sb-c-..." (not JSON) never read.
  auto session = current_session({{"sb-a-auth-token", ""}, {"sb-b-auth-token", R"({"access_token":"b"})"},
                                  {"sb-c-auth-token", "not json"}});
  ASSERT_TRUE(session && *session);
  EXPECT_EQ((*session)->access_token, "b");
  auto broken = current_session({{"sb-c-auth-token", "not json"}});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), (AuthError{AuthError::Kind::store, "expected ident at line 1 column 2"}));
}

TEST(AuthStore, ReplacesAndCopiesEntries) {
  AuthStore store(AuthMap{{"k", "v"}});
  store.set("k", "");
  EXPECT_EQ(store.get("k"), "");
  EXPECT_EQ(store.get("missing"), std::nullopt);
  store.replace_entries({{"a", "1"}});
  EXPECT_EQ(store.entries(), (AuthMap{{"a", "1"}}));
}

}  // namespace
