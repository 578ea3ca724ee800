// Unions: internally tagged (tag anywhere), adjacently tagged, externally tagged and untagged.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "read_helpers.hpp"
#include "transcript_records.hpp"

namespace {

using fixture::IdentityScope;

struct Case {
  std::string text;
  std::string outcome;
  bool from_value = true;  // a parsed value gives the same text without the position
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.text; }

class InternallyTagged : public testing::TestWithParam<Case> {};

TEST_P(InternallyTagged, ReadsOrFailsWithTheExactText) {
  const Case& c = GetParam();
  EXPECT_EQ(text_outcome<IdentityScope>(c.text), c.outcome);
  if (c.from_value) {
    EXPECT_EQ(value_outcome<IdentityScope>(c.text), without_position(c.outcome));
  }
}

// Errors found in the variant's own members come from the buffered members and so carry no
// position at the top level (inside a record they take the record's, see below).
INSTANTIATE_TEST_SUITE_P(
    Json, InternallyTagged,
    testing::Values(
        Case{R"({"kind":"words","word_ids":[]})", "ok"},
        Case{R"({"word_ids":["a"],"extra":{"deep":[1]},"kind":"words"})", "ok"},
        Case{R"(["channel_speaker","RemoteParty",1])", "ok"},
        Case{R"({"kind":"channel"})", "missing field `channel`"},
        Case{R"({"kind":"channel","channel":"directmic"})",
             "unknown variant `directmic`, expected one of `DirectMic`, `RemoteParty`, "
             "`MixedCapture`"},
        Case{R"({"kind":"channel","kind":"words"})", "duplicate field `kind` at line 1 column 24",
             false},
        Case{R"({"kind":"basic"})",
             "unknown variant `basic`, expected one of `channel`, `channel_speaker`, `words` at "
             "line 1 column 15"},
        Case{R"({"kind":5})", "invalid type: integer `5`, expected variant identifier at line 1 "
                              "column 9"},
        Case{"{}", "missing field `kind` at line 1 column 2"},
        Case{"[]", "missing field `kind` at line 1 column 2"},
        Case{R"("words")",
             "invalid type: string \"words\", expected internally tagged enum IdentityScope at "
             "line 1 column 7"},
        Case{R"(["channel"])",
             "invalid length 0, expected struct variant IdentityScope::Channel with 1 element"},
        Case{R"(["channel","DirectMic",1])", "invalid length 2, expected 1 element in sequence"}));

// With the tag first the members are read straight from the text; what that way would let through
// (values under unknown keys that only a full read refuses, the tag again) gives the buffered texts.
TEST(InternallyTagged, TagFirstReadsAsTheBufferedMembersDo) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"kind":"channel_speaker","channel":"RemoteParty","x":{"a":[1,{"b":null}]},"speaker_index":3})", "ok"},
      {R"({"kind":"words","word_ids":[],"extra":"\ud800"})", "unexpected end of hex escape at line 1 column 46"},
      {R"({"kind":"words","word_ids":[],"extra":{"deep":[1e999]}})", "number out of range at line 1 column 52"},
      {R"({"kind":"words","word_ids":[],"kind":"words"})", "duplicate field `kind` at line 1 column 36"},
      {R"({"kind":"words","word_ids":["a"] "x":1})", "expected `,` or `}` at line 1 column 34"},
  };
  for (const auto& [text, outcome] : cases) EXPECT_EQ(text_outcome<IdentityScope>(text), outcome) << text;
  const std::vector<std::pair<std::string, std::string>> nested{
      {R"({"human_id":"h","scope":{"kind":"words","word_ids":["a"],"x":"\ud800"}})", "unexpected end of hex escape at line 1 column 69"},
      {R"({"human_id":"h","scope":{"kind":"words","word_ids":["a"],"kind":"channel"}})", "duplicate field `kind` at line 1 column 63"},
      {R"({"human_id":"h","scope":{"kind":"channel","channel":"DirectMic"},"human_id":"i"})", "duplicate field `human_id` at line 1 column 75"},
  };
  for (const auto& [text, outcome] : nested) {
    EXPECT_EQ(text_outcome<fixture::IdentityAssignment>(text), outcome) << text;
  }
}

TEST(InternallyTagged, AVariantErrorInsideARecordTakesTheRecordsPosition) {
  EXPECT_EQ(text_outcome<fixture::IdentityAssignment>(R"({"human_id":"h","scope":{"kind":"channel"}})"),
            "missing field `channel` at line 1 column 43");
}

struct NoAuth {
  bool operator==(const NoAuth&) const = default;
};
struct ApiKeyAuth {
  std::string api_key;
  bool operator==(const ApiKeyAuth&) const = default;
};
constexpr auto json_schema(json::tag<ApiKeyAuth>) {
  return json::record<ApiKeyAuth>("variant RezavovivAuth::ApiKey",
                                  json::field("api_key", &ApiKeyAuth::api_key));
}
using Auth = std::variant<NoAuth, ApiKeyAuth>;
constexpr auto json_schema(json::tag<Auth>) {
  return json::internally_tagged<Auth>("RezavovivAuth", "type", json::unit<NoAuth>("none"),
                                       json::alternative<ApiKeyAuth>("api_key"));
}

TEST(InternallyTagged, UnitVariantsIgnoreOtherMembers) {
  EXPECT_EQ(json::from_text<Auth>(R"({"type":"none","api_key":"x"})").value(), Auth{NoAuth{}});
  EXPECT_EQ(json::from_text<Auth>(R"(["none"])").value(), Auth{NoAuth{}});
  EXPECT_EQ(text_outcome<Auth>(R"(["none",1])"), "invalid length 1, expected 0 elements in sequence");
  EXPECT_EQ(json::from_text<Auth>(R"({"api_key":"k","type":"api_key"})").value(),
            Auth{ApiKeyAuth{"k"}});
  EXPECT_EQ(text_outcome<Auth>(R"({"type":"api_key","token":"t"})"), "missing field `api_key`");
  EXPECT_EQ(text_outcome<Auth>(R"({"type":"api_key","api_key":"a","api_key":"b"})"),
            "duplicate field `api_key`");
}

struct Results {
  double start = 0;
};
constexpr auto json_schema(json::tag<Results>) {
  return json::record<Results>("Results", json::field("start", &Results::start));
}
struct OtherMessage {};
using Message = std::variant<Results, OtherMessage>;
constexpr auto json_schema(json::tag<Message>) {
  return json::internally_tagged<Message>("Message", "type",
                                          json::alternative<Results>("Results").alias("Final"),
                                          json::catch_all<OtherMessage>("Other"));
}

TEST(InternallyTagged, CatchAllAndAliasesSelectByName) {
  EXPECT_TRUE(std::holds_alternative<OtherMessage>(
      json::from_text<Message>(R"({"type":"Whatever","x":[1]})").value()));
  EXPECT_EQ(std::get<Results>(json::from_text<Message>(R"({"start":2,"type":"Final"})").value()).start,
            2.0);
}

// ---- adjacently tagged

struct NoTarget {};
struct View {
  std::string name;
};
constexpr auto json_schema(json::tag<View>) {
  return json::record<View>("View", json::field("name", &View::name));
}
using Target = std::variant<std::string, View, NoTarget>;
constexpr auto json_schema(json::tag<Target>) {
  return json::adjacently_tagged<Target>("DependencyTarget", "kind", "data",
                                         json::alternative<std::string>("table"),
                                         json::alternative<View>("view"),
                                         json::unit<NoTarget>("none"));
}

class AdjacentlyTagged : public testing::TestWithParam<Case> {};

TEST_P(AdjacentlyTagged, ReadsOrFailsWithTheExactText) {
  const Case& c = GetParam();
  EXPECT_EQ(text_outcome<Target>(c.text), c.outcome);
  if (c.from_value) {
    EXPECT_EQ(value_outcome<Target>(c.text), without_position(c.outcome));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Json, AdjacentlyTagged,
    testing::Values(
        Case{R"({"kind":"table","data":"sessions"})", "ok"},
        Case{R"({"data":{"name":"v"},"other":1,"kind":"view"})", "ok"},
        Case{R"(["table","sessions"])", "ok"},
        Case{R"({"kind":"none"})", "ok"},
        Case{R"({"kind":"table"})", "missing field `data` at line 1 column 16"},
        Case{R"({"data":"x"})", "missing field `kind` at line 1 column 12"},
        Case{R"({"data":1,"kind":"table"})",
             "invalid type: integer `1`, expected a string at line 1 column 25"},
        Case{R"({"kind":"table","kind":"table","data":"x"})",
             "duplicate field `kind` at line 1 column 22", false},
        Case{R"({"kind":"index","data":"x"})",
             "unknown variant `index`, expected one of `table`, `view`, `none` at line 1 column 15"},
        Case{R"(["table"])",
             "invalid length 1, expected adjacently tagged enum DependencyTarget at line 1 column 9"},
        Case{"5", "invalid type: integer `5`, expected adjacently tagged enum DependencyTarget at "
                  "line 1 column 1"}));

// ---- externally tagged

struct NoPayload {};
using Payload = std::variant<std::string, NoPayload>;
constexpr auto json_schema(json::tag<Payload>) {
  return json::externally_tagged<Payload>(json::alternative<std::string>("Text"),
                                          json::unit<NoPayload>("Empty"));
}

TEST(ExternallyTagged, NamesTheVariantByItsKey) {
  EXPECT_EQ(std::get<std::string>(json::from_text<Payload>(R"({"Text":"hi"})").value()), "hi");
  EXPECT_EQ(text_outcome<Payload>(R"("Empty")"), kOk);
  EXPECT_EQ(text_outcome<Payload>(R"({"Empty":null})"), kOk);
  EXPECT_EQ(text_outcome<Payload>(R"("Text")"), "invalid type: unit variant, expected newtype variant");
  EXPECT_EQ(text_outcome<Payload>(R"({"Text":5})"),
            "invalid type: integer `5`, expected a string at line 1 column 9");
  EXPECT_EQ(value_outcome<Payload>(R"({"Text":5})"), "invalid type: integer `5`, expected a string");
}

// ---- untagged

// A union of library types derives from std::variant, so that json_schema is found by
// argument-dependent lookup.
struct SpeakerId : std::variant<std::int32_t, std::string> {
  using variant::variant;
};
constexpr auto json_schema(json::tag<SpeakerId>) {
  return json::untagged<SpeakerId>("SpeakerId", json::alternative<std::int32_t>(),
                                   json::alternative<std::string>());
}

struct Token {
  std::optional<SpeakerId> speaker;
};
constexpr auto json_schema(json::tag<Token>) {
  return json::record<Token>("Token", json::field("speaker", &Token::speaker));
}

TEST(Untagged, TakesTheFirstAlternativeThatReads) {
  EXPECT_EQ(json::from_text<SpeakerId>("5").value(), SpeakerId{5});
  EXPECT_EQ(json::from_text<SpeakerId>(R"("S1")").value(), SpeakerId{"S1"});
  for (const char* text : {"2.5", "2147483648", "true", "[1]"}) {
    EXPECT_EQ(text_outcome<SpeakerId>(text), "data did not match any variant of untagged enum SpeakerId");
    EXPECT_EQ(value_outcome<SpeakerId>(text), "data did not match any variant of untagged enum SpeakerId");
  }
  EXPECT_EQ(text_outcome<Token>(R"({"speaker":true})"),
            "data did not match any variant of untagged enum SpeakerId at line 1 column 16");
  EXPECT_EQ(text_outcome<Token>(R"({"speaker":null})"), kOk);
  // Syntax errors inside the value come first.
  EXPECT_EQ(text_outcome<Token>(R"({"speaker":[1,]})"), "trailing comma at line 1 column 15");
}

struct Session {
  std::string id;
  std::string url;
};
constexpr auto json_schema(json::tag<Session>) {
  return json::record<Session>("Session", json::field("id", &Session::id),
                               json::field("url", &Session::url));
}
struct Refusal {
  std::string message;
};
constexpr auto json_schema(json::tag<Refusal>) {
  return json::record<Refusal>("Refusal", json::field("message", &Refusal::message));
}
using InitResponse = std::variant<Session, Refusal>;
constexpr auto json_schema(json::tag<InitResponse>) {
  return json::untagged<InitResponse>("InitResponse", json::alternative<Session>(),
                                      json::alternative<Refusal>());
}

TEST(Untagged, TriesRecordsInOrder) {
  EXPECT_TRUE(std::holds_alternative<Session>(
      json::from_text<InitResponse>(R"({"id":"a","url":"u","message":"m"})").value()));
  EXPECT_TRUE(std::holds_alternative<Refusal>(
      json::from_text<InitResponse>(R"({"id":"a","message":"m"})").value()));
  EXPECT_EQ(text_outcome<InitResponse>(R"({"id":"a"})"),
            "data did not match any variant of untagged enum InitResponse");
  // A repeated key fails the session shape; the refusal shape ignores both.
  EXPECT_TRUE(std::holds_alternative<Refusal>(
      json::from_text<InitResponse>(R"({"id":"a","url":"u","id":"b","message":"m"})").value()));
}

TEST(Unions, WriteInTheFormTheyRead) {
  const IdentityScope scope{fixture::ChannelSpeakerScope{fixture::ChannelProfile::RemoteParty, 1}};
  EXPECT_EQ(json::to_text(scope),
            R"({"kind":"channel_speaker","channel":"RemoteParty","speaker_index":1})");
  EXPECT_EQ(json::to_text(scope, {.sort_keys = true}),
            R"({"channel":"RemoteParty","kind":"channel_speaker","speaker_index":1})");
  EXPECT_EQ(json::to_text(Auth{NoAuth{}}), R"({"type":"none"})");
  EXPECT_EQ(json::to_text(Target{std::string("sessions")}), R"({"kind":"table","data":"sessions"})");
  EXPECT_EQ(json::to_text(Target{std::string("sessions")}, {.sort_keys = true}),
            R"({"data":"sessions","kind":"table"})");
  EXPECT_EQ(json::to_text(Target{NoTarget{}}), R"({"kind":"none"})");
  EXPECT_EQ(json::to_text(Payload{std::string("hi")}), R"({"Text":"hi"})");
  EXPECT_EQ(json::to_text(Payload{NoPayload{}}), R"("Empty")");
  EXPECT_EQ(json::to_text(SpeakerId{5}), "5");
  EXPECT_EQ(json::to_text(SpeakerId{"S1"}), R"("S1")");
}

}  // namespace
