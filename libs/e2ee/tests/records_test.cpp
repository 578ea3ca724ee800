// The JSON forms of the front-end records: output key order and nulls, the input records' strictness.
#include <gtest/gtest.h>

#include <json/read.hpp>
#include <json/write.hpp>

#include "e2ee/records.hpp"

namespace e2ee {
namespace {

TEST(FrontEndRecords, OutputsWriteEveryKeyInOrder) {
  EXPECT_EQ(json::to_text(E2eeIdentityStatus{}), R"({"configured":false,"keyId":null,"memberPublicKey":null})");
  EXPECT_EQ(json::to_text(SealedWorkspaceE2eeKey{"k", {{"u", "e", "n", "c"}}}),
            R"({"keyId":"k","grants":[{"userId":"u","ephemeralPublicKey":"e","nonce":"n","ciphertext":"c"}]})");
}

TEST(FrontEndRecords, InputsAreStrict) {
  const std::string grant = R"("workspaceId":"w","keyId":"k","ephemeralPublicKey":"e","nonce":"n","ciphertext":"c")";
  EXPECT_TRUE(json::from_text<RezavovivWorkspaceKeyGrant>("{" + grant + R"(,"isActive":true})"));
  EXPECT_TRUE(json::from_text<RezavovivWorkspaceKeyGrant>(R"(["w","k","e","n","c",false])"));
  EXPECT_TRUE(json::from_text<WorkspaceE2eeKeyRecipient>(R"(["u","p"])"));
  EXPECT_TRUE(json::from_text<E2eeDeviceEnrollmentPackage>(R"({"nonce":"n","ciphertext":"c","ephemeralPublicKey":"e"})"));
  using Reader = std::string (*)(const std::string&);
  constexpr Reader as_grant = [](const std::string& t) { return json::from_text<RezavovivWorkspaceKeyGrant>(t).error().to_string(); };
  constexpr Reader as_recipient = [](const std::string& t) { return json::from_text<WorkspaceE2eeKeyRecipient>(t).error().to_string(); };
  constexpr Reader as_package = [](const std::string& t) { return json::from_text<E2eeDeviceEnrollmentPackage>(t).error().to_string(); };
  const std::tuple<Reader, std::string, std::string> refused[] = {
      {as_grant, "{" + grant + R"(,"isActive":"true"})", "invalid type: string \"true\", expected a boolean"},
      {as_grant, "{" + grant + R"(,"isActive":true,"extra":1})", "unknown field `extra`"},
      {as_grant, "{" + grant + "}", "missing field `isActive`"},
      {as_grant, R"(["w","k","e","n","c"])", "invalid length 5"},
      {as_recipient, R"({"userId":"u","publicKey":"p","userId":"v"})", "duplicate field `userId`"},
      {as_package, R"({"ephemeralPublicKey":"e","ciphertext":"c"})", "missing field `nonce`"},
  };
  for (const auto& [read, text, error] : refused) EXPECT_TRUE(read(text).starts_with(error)) << text << ": " << read(text);
}

}  // namespace
}  // namespace e2ee
