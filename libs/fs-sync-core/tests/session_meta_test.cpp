// "_meta.json": what reads, what fails, and the JSON the front end gets.
#include <gtest/gtest.h>

#include <string>

#include <fs-sync-core/session_meta.hpp>

namespace fs_sync_core {
namespace {

std::string nested(int depth) {  // an `event` whose innermost array lies at depth `depth`
  return R"({"id":"s","userId":"u","event":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

TEST(ParseSessionMeta, ReadsAndEmits) {
  struct Case {
    const char* name;
    std::string text;
    const char* emitted;
  };
  const Case cases[] = {
      {"only the required keys", R"({"id":"s","userId":"u"})",
       R"({"id":"s","userId":"u","createdAt":null,"title":null,"event":null,"eventId":null,"participants":[],"tags":[]})"},
      {"nulls for the lists and the event", R"( {"id":"s","userId":"u","participants":null,"tags":null,"event":null} )",
       R"({"id":"s","userId":"u","createdAt":null,"title":null,"event":null,"eventId":null,"participants":[],"tags":[]})"},
      {"everything, unknown keys skipped at any depth, event keys sorted",
       R"({"created_at":1,"user_id":{"a":[[{"b":[]}]]},"id":"s","userId":"u","createdAt":"yesterday","title":"T",)"
       R"("event":{"z":1,"a":{"y":2,"b":3},"n":18446744073709551615},"eventId":"e",)"
       R"("participants":[{"id":"p","userId":"u","sessionId":"s","humanId":"h","source":"x","extra":0},["p2","u","s","h","y"]],)"
       R"("tags":["one","two"]})",
       R"({"id":"s","userId":"u","createdAt":"yesterday","title":"T","event":{"a":{"b":3,"y":2},"n":18446744073709551615,"z":1},)"
       R"("eventId":"e","participants":[{"id":"p","userId":"u","sessionId":"s","humanId":"h","source":"x"},)"
       R"({"id":"p2","userId":"u","sessionId":"s","humanId":"h","source":"y"}],"tags":["one","two"]})"},
      {"array of eight values", R"(["s","u",null,"T",null,null,null,["t"]])",
       R"({"id":"s","userId":"u","createdAt":null,"title":"T","event":null,"eventId":null,"participants":[],"tags":["t"]})"},
      {"event at depth 127", nested(127), nullptr},
      {"a key twice inside event: the last wins", R"({"id":"s","userId":"u","event":{"a":1,"a":2}})",
       R"({"id":"s","userId":"u","createdAt":null,"title":null,"event":{"a":2},"eventId":null,"participants":[],"tags":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto meta = parse_session_meta(c.text);
    ASSERT_TRUE(meta) << meta.error().to_string();
    const auto emitted = json::to_text(*meta);
    if (c.emitted) {
      EXPECT_EQ(emitted, c.emitted);
    }
    auto again = parse_session_meta(emitted);
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(*again, *meta);
  }
}

TEST(ParseSessionMeta, Failures) {
  const std::pair<const char*, std::string> cases[] = {
      {"no userId", R"({"id":"s"})"},
      {"user_id in place of userId", R"({"id":"s","user_id":"u"})"},
      {"no id", R"({"userId":"u"})"},
      {"id null", R"({"id":null,"userId":"u"})"},
      {"createdAt a number", R"({"id":"s","userId":"u","createdAt":5})"},
      {"title twice", R"({"id":"s","userId":"u","title":null,"title":"T"})"},
      {"participant without source", R"({"id":"s","userId":"u","participants":[{"id":"p","userId":"u","sessionId":"s","humanId":"h"}]})"},
      {"participant array of four", R"({"id":"s","userId":"u","participants":[["p","u","s","h"]]})"},
      {"tag not a string", R"({"id":"s","userId":"u","tags":["a",1]})"},
      {"participants an object", R"({"id":"s","userId":"u","participants":{}})"},
      {"text after the value", R"({"id":"s","userId":"u"} x)"},
      {"byte-order mark", "\xEF\xBB\xBF{\"id\":\"s\",\"userId\":\"u\"}"},
      {"array of seven", R"(["s","u",null,"T",null,null,null])"},
      {"array of nine", R"(["s","u",null,"T",null,null,null,[],1])"},
      {"a string root", R"("s")"},
      {"event at depth 128", nested(128)},
  };
  for (const auto& [name, text] : cases) {
    EXPECT_FALSE(parse_session_meta(text)) << name;
  }
}

}  // namespace
}  // namespace fs_sync_core
