// The extension's readers of the relay's replies refuse what they cannot trust before anything is
// applied, and the error list of a failure keeps only its status and code.
#include "replies.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rezavoviv_ext {
namespace {

const std::string kSite(32, 'a');

std::string change(const std::string& extra) {
  return R"({"table":"t","pk":"[1]","dbVersion":1,"seq":0,"siteId":")" + kSite + R"(","serverVersion":1,)" + extra + "}";
}

TEST(Replies, PagesAreReadStrictly) {
  auto page = read_changes_page(R"({"changes":[)" + change(R"("deleted":false,"row":{"a":1,"b":null},"x":[1])") +
                                R"(],"serverVersion":1,"complete":true,"unknown":{}})");
  ASSERT_TRUE(page.has_value()) << page.error();
  ASSERT_EQ(page->changes.size(), 1u);
  EXPECT_EQ(page->changes[0].row, nlohmann::json::parse(R"({"a":1,"b":null})"));

  const std::string many = [] {
    std::string out = R"({"serverVersion":1,"complete":true,"changes":[)";
    for (int i = 0; i <= 4096; ++i) out += (i ? "," : "") + change(R"("deleted":true,"row":null)");
    return out + "]}";
  }();
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"", "the reply is not valid JSON"},
      {R"({"changes":[],"serverVersion":1,"complete":true} x)", "the reply is not valid JSON"},
      {R"({"changes":[],"changes":[],"serverVersion":1,"complete":true})", "the reply repeats the key \"changes\""},
      {R"({"changes":[],"serverVersion":1})", "the changes page lacks \"complete\""},
      {R"({"changes":[],"serverVersion":1.0,"complete":true})", "the changes page \"serverVersion\" is not a 64-bit integer"},
      {R"({"changes":[],"serverVersion":9223372036854775808,"complete":true})",
       "the changes page \"serverVersion\" is not a 64-bit integer"},
      {R"({"changes":[)" + change(R"("deleted":false,"row":{"a":[1]})") + R"(],"serverVersion":1,"complete":true})",
       "a change's row holds a value that is not a scalar"},
      {R"({"changes":[)" + change(R"("deleted":true,"row":{})") + R"(],"serverVersion":1,"complete":true})",
       "a deleted change carries a row"},
      {R"({"changes":[{"table":"t","pk":"[1]","dbVersion":1,"seq":0,"deleted":true,"row":null,"siteId":"xy",)"
       R"("serverVersion":1}],"serverVersion":1,"complete":true})",
       "a change's siteId is not 16 bytes of hex"},
      {std::string(65, '[') + std::string(65, ']'), "the reply nests deeper than 64 levels"},
      {many, "the changes page holds more than 4096 changes"},
      {std::string(kMaxReplyBytes + 1, ' '), "the reply exceeds 32 MiB"},
  };
  for (const auto& [text, message] : refused) {
    auto read = read_changes_page(text);
    ASSERT_FALSE(read.has_value()) << text.substr(0, 200);
    EXPECT_EQ(read.error(), message) << text.substr(0, 200);
  }
}

TEST(Replies, StatusSendAndKeys) {
  auto status = read_status_reply(R"({"lastConfirmedVersion":4,"gaps":[{"from":1}]})");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->last_confirmed_version, 4);
  EXPECT_TRUE(status->failures.is_null());
  EXPECT_EQ(read_status_reply(R"({"lastConfirmedVersion":4,"gaps":null})").error(),
            "the status reply's \"gaps\" is not an array");
  EXPECT_EQ(read_send_reply(R"({"confirmedVersion":"2","serverVersion":1})").error(),
            "the send reply \"confirmedVersion\" is not a 64-bit integer");
  EXPECT_EQ(read_pk(R"(["a",2])", 2)->size(), 2u);
  EXPECT_FALSE(read_pk(R"(["a"])", 2).has_value());
  EXPECT_FALSE(read_pk(R"([null])", 1).has_value());
  EXPECT_FALSE(read_pk(R"({"a":1})", 1).has_value());
}

TEST(Replies, AnErrorListKeepsOnlyStatusAndCode) {
  EXPECT_EQ(error_list_of(R"({"errors":[{"status":"401","code":"unauthorized","detail":"token abc"},7]})"),
            R"({"errors":[{"code":"unauthorized","status":"401"}]})");
  EXPECT_EQ(error_list_of("Unauthorized"), std::nullopt);
  EXPECT_EQ(error_list_of(R"({"errors":[]})"), std::nullopt);
}

}  // namespace
}  // namespace rezavoviv_ext
