// Canonical account, request and workspace ids, and the inspection of a typed-in recovery key.
#include <gtest/gtest.h>

#include "e2ee/ids.hpp"

namespace e2ee {
namespace {

TEST(Ids, TheFourFormsTrimmedBecomeTheCanonicalText) {
  const std::string canonical = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
  for (const char* text : {"3F2504E0-4F89-11D3-9A0C-0305E82C3301 ", "3f2504e04f8911d39a0c0305e82c3301",
                           "{3f2504e0-4f89-11d3-9a0c-0305e82c3301}", "urn:uuid:3F2504E0-4F89-11D3-9A0C-0305E82C3301",
                           "\u00a0\t3f2504e0-4f89-11d3-9a0c-0305e82c3301\n"}) {
    EXPECT_EQ(e2ee_account_id_parse(text), canonical) << text;
    EXPECT_EQ(e2ee_enrollment_request_id_parse(text), canonical) << text;
    EXPECT_EQ(e2ee_workspace_id_parse(text), canonical) << text;
  }
  for (const char* text : {"", "URN:UUID:3f2504e0-4f89-11d3-9a0c-0305e82c3301", "3f2504e0-4f89-11d3-9a0c0-305e82c3301",
                           "3f2504e0-4f89-11d3-9a0c-0305e82c330", "3f2504e0-4f89-11d3-9a0c-0305e82c33011",
                           "3f2504e0-4f89-11d3-9a0c-0305e82c330g", "3f2504e0 4f89 11d3 9a0c 0305e82c3301"}) {
    EXPECT_EQ(e2ee_account_id_parse(text).error(), "E2EE account ID is invalid") << text;
    EXPECT_EQ(e2ee_enrollment_request_id_parse(text).error(), "E2EE enrollment request ID is invalid") << text;
    EXPECT_EQ(e2ee_workspace_id_parse(text).error(), "E2EE workspace ID is invalid") << text;
  }
}

TEST(Ids, TheNilUuidIsNoAccount) {
  for (const char* nil : {"00000000-0000-0000-0000-000000000000", "00000000000000000000000000000000",
                          "{00000000-0000-0000-0000-000000000000}"})
    EXPECT_EQ(e2ee_account_id_parse(nil).error(), "E2EE account ID is invalid") << nil;
  EXPECT_EQ(e2ee_enrollment_request_id_parse("00000000000000000000000000000000"), "00000000-0000-0000-0000-000000000000");
}

TEST(InspectRecoveryKey, GivesTheKeyIdOfATypedKeyOnly) {
  constexpr const char* kText = "corvane-e2ee-v1:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
  EXPECT_EQ(inspect_e2ee_recovery_key(std::string(kText) + "\n")->key_id, "v8n50xG9PzLy6zgdSoiPJA");
  EXPECT_EQ(inspect_e2ee_recovery_key(std::string(kText) + "=").error(), E2eeError::InvalidRecoveryKey);
  EXPECT_EQ(inspect_e2ee_recovery_key("CORVANE-E2EE-V1:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8").error(),
            E2eeError::InvalidRecoveryKey);
}

}  // namespace
}  // namespace e2ee
