// The configuration commands' input records as the bridge reads them: strict keys, the array form,
// unknown keys skipped; and the answer as a bare string.
#include "db-plugin/rezavoviv_input_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <json/read.hpp>
#include <json/write.hpp>

namespace db_plugin {
namespace {

template <class T>
std::string read_outcome(const std::string& text) {
  auto read = json::from_text<T>(text);
  return read ? "read" : read.error().message;
}

const std::string kEntry =
    R"({"id":"w1","ownerUserId":"u1","kind":"shared","name":"Team","membershipId":"m1","role":"member",)"
    R"("membershipCreatedAt":"t0","membershipUpdatedAt":"t1","createdAt":"t0","updatedAt":"t1")";

TEST(RezavovivInputRecordsTest, ReadersTakeObjectsOrArraysAndRefuseMissingRepeatedAndMistypedKeys) {
  struct Case {
    std::string text;
    std::string outcome;
  };
  const std::vector<Case> witness{
      {R"({"endpoint":"https://w/v1/a","accessToken":"t","scope":"ignored"})", "read"},
      {R"(["https://w/v1/a","t"])", "read"},
      {R"(["https://w/v1/a"])", "invalid length 1, expected struct RezavovivE2eeWitness with 2 elements"},
      {R"(["https://w/v1/a","t","x"])", "trailing characters"},
      {R"({"endpoint":"a","endpoint":"b","accessToken":"t"})", "duplicate field `endpoint`"},
      {R"({"endpoint":"a"})", "missing field `accessToken`"},
      {R"({"endpoint":"a","accessToken":null})", "invalid type: null, expected a string"},
  };
  for (const auto& c : witness) EXPECT_EQ(read_outcome<RezavovivE2eeWitness>(c.text), c.outcome) << c.text;

  const std::vector<Case> projection{
      {R"({"accountUserId":"u1","personalWorkspaceId":"u1","workspaces":[)" + kEntry + R"(,"extra":[1,{}]}],"more":1})",
       "read"},
      {R"({"accountUserId":"u1","personalWorkspaceId":"u1","workspaces":[]})", "read"},
      {R"(["u1","u1",[["w1","u1","shared","","m1","member","t0","t1","t0","t1"]]])", "read"},
      {R"({"accountUserId":"u1","personalWorkspaceId":"u1","workspaces":[)" +
           std::string(R"({"id":"w1","ownerUserId":"u1","kind":"shared","name":"Team","membershipId":"m1","role":"member",)"
                       R"("membershipCreatedAt":"t0","createdAt":"t0","updatedAt":"t1"})") + "]}",
       "missing field `membershipUpdatedAt`"},
      {R"({"accountUserId":"u1","personalWorkspaceId":"u1","workspaces":[)" + kEntry + R"(,"kind":"personal"}]})",
       "duplicate field `kind`"},
      {R"({"accountUserId":"u1","personalWorkspaceId":"u1","workspaces":{}})",
       "invalid type: map, expected a sequence"},
  };
  for (const auto& c : projection) EXPECT_EQ(read_outcome<RezavovivWorkspaceProjection>(c.text), c.outcome) << c.text;

  auto read = json::from_text<RezavovivWorkspaceProjection>(R"({"accountUserId":"u1","personalWorkspaceId":"u1","workspaces":[)" + kEntry + "}]}");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->workspaces.at(0), (RezavovivWorkspaceProjectionEntry{"w1", "u1", "shared", "Team", "m1", "member", "t0", "t1", "t0", "t1"}));
}

TEST(RezavovivInputRecordsTest, TheAnswerIsABareString) {
  EXPECT_EQ(json::to_text(RezavovivTokenConfigurationResult::configured), R"("configured")");
  EXPECT_EQ(json::to_text(RezavovivTokenConfigurationResult::account_mismatch), R"("account_mismatch")");
}

}  // namespace
}  // namespace db_plugin
