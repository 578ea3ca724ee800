#include "db-app/rezavoviv/recovery.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace db_app {
namespace {

constexpr const char* kInvalidState = "RezavOviv recovery state is invalid";
constexpr const char* kInvalidBinding = "local RezavOviv workspace binding is invalid";
constexpr const char* kInvalidProjection = "RezavOviv workspace projection is invalid";
constexpr const char* kInvalidWorkspace = "workspace ID is invalid";

RezavovivRecoveryState sample_state() {
  RezavovivRecoveryState state;
  state.generation = "gen-1";
  state.account_user_id = "acct";
  state.workspace_id = "ws";
  state.key_id = "k1";
  state.phase = RezavovivRecoveryPhase::need_barrier_confirm;
  state.barrier_id = "b1";
  state.barrier_payload = R"({"version":1,"ciphertext":"x"})";
  state.barrier_payload_hash = recovery_barrier_payload_hash(state.barrier_payload);
  return state;
}

std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

using Members = std::vector<std::pair<std::string, std::string>>;  // key, raw JSON value

// The sample state's members, in table order.
Members sample_members() {
  const auto s = sample_state();
  return {{"protocol_version", "1"},
          {"generation", quoted(s.generation)},
          {"account_user_id", quoted(s.account_user_id)},
          {"workspace_id", quoted(s.workspace_id)},
          {"key_id", quoted(s.key_id)},
          {"phase", quoted("need_barrier_confirm")},
          {"barrier_id", quoted(s.barrier_id)},
          {"barrier_payload", quoted(s.barrier_payload)},
          {"barrier_payload_hash", quoted(s.barrier_payload_hash)}};
}

std::string object_of(const Members& members) {
  std::string out = "{";
  for (const auto& [key, value] : members) out += (out.size() > 1 ? "," : "") + quoted(key) + ":" + value;
  return out + "}";
}

std::string array_of(const Members& members) {
  std::string out = "[";
  for (const auto& member : members) out += (out.size() > 1 ? "," : "") + member.second;
  return out + "]";
}

Members with(std::string key, std::string value) {
  auto members = sample_members();
  for (auto& member : members)
    if (member.first == key) member.second = value;
  return members;
}

Members without(const std::string& key) {
  auto members = sample_members();
  std::erase_if(members, [&](const auto& member) { return member.first == key; });
  return members;
}

Members plus(std::string key, std::string value) {
  auto members = sample_members();
  members.emplace_back(std::move(key), std::move(value));
  return members;
}

TEST(RecoveryStateRecord, ReaderAcceptsObjectAndArrayFormsAndSkipsUnknownKeys) {
  auto reversed = sample_members();
  std::reverse(reversed.begin(), reversed.end());
  auto with_phase_object = with("phase", R"({"need_barrier_confirm":null})");
  auto nine_plus_unknowns = plus("extra", R"([{"a":[1,{"b":null}]}])");
  nine_plus_unknowns.emplace_back("extra", "7");  // an unknown key may repeat
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {"table order", object_of(sample_members())},
      {"reverse order", object_of(reversed)},
      {"unknown members", object_of(nine_plus_unknowns)},
      {"phase as a one-key object", object_of(with_phase_object)},
      {"array of nine", array_of(sample_members())},
      {"white space around", " \n\t" + object_of(sample_members()) + " \r\n"},
  };
  const auto canonical = rezavoviv_recovery_state_to_json(sample_state());
  for (const auto& [name, text] : accepted) {
    auto state = recovery_state_parse(text);
    ASSERT_TRUE(state.has_value()) << name << ": " << text;
    EXPECT_EQ(*state, sample_state()) << name;
    EXPECT_EQ(rezavoviv_recovery_state_to_json(*state), canonical) << name;
  }
}

TEST(RecoveryStateRecord, ReaderRefusesMalformedAndInvalidRecords) {
  auto duplicated_phase = plus("phase", quoted("need_first_logout"));
  auto eight = sample_members();
  eight.pop_back();
  auto ten = sample_members();
  ten.emplace_back("x", "1");
  const auto hash = sample_state().barrier_payload_hash;
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"missing hash", object_of(without("barrier_payload_hash"))},
      {"version 1.0", object_of(with("protocol_version", "1.0"))},
      {"version 1e0", object_of(with("protocol_version", "1e0"))},
      {"version -1", object_of(with("protocol_version", "-1"))},
      {"version 2^32", object_of(with("protocol_version", "4294967296"))},
      {"version as text", object_of(with("protocol_version", quoted("1")))},
      {"version 7", object_of(with("protocol_version", "7"))},
      {"version 0", object_of(with("protocol_version", "0"))},
      {"phase in upper case", object_of(with("phase", quoted("NEED_BARRIER_CONFIRM")))},
      {"phase object with a value", object_of(with("phase", R"({"need_barrier_confirm":1})"))},
      {"key_id null", object_of(with("key_id", "null"))},
      {"key_id a number", object_of(with("key_id", "5"))},
      {"key_id blank", object_of(with("key_id", quoted("   ")))},
      {"generation of Unicode spaces", object_of(with("generation", quoted("\u3000\u00a0")))},
      {"barrier_id empty", object_of(with("barrier_id", quoted("")))},
      {"hash with padding", object_of(with("barrier_payload_hash", quoted(hash + "=")))},
      {"hash empty", object_of(with("barrier_payload_hash", quoted("")))},
      {"hash of another payload", object_of(with("barrier_payload_hash", quoted(recovery_barrier_payload_hash("x"))))},
      {"two phase members", object_of(duplicated_phase)},
      {"stray letter after", object_of(sample_members()) + "x"},
      {"array of eight", array_of(eight)},
      {"array of ten", array_of(ten)},
      {"null", "null"},
      {"a string", quoted(object_of(sample_members()))},
      {"not JSON", "{"},
  };
  for (const auto& [name, text] : refused) {
    auto state = recovery_state_parse(text);
    ASSERT_FALSE(state.has_value()) << name << ": " << text;
    EXPECT_EQ(state.error().to_string(), kInvalidState) << name;
    EXPECT_EQ(state.error().kind(), RezavovivStateError::Kind::invalid_recovery_state);
  }
}

TEST(RecoveryStateRecord, WriterIsCompactInMemberOrderWithMinimalEscapes) {
  auto state = sample_state();
  state.generation = "q\"b\\c\x01\x1f\n\tü😀/";
  state.phase = RezavovivRecoveryPhase::need_transport_resume;
  state.barrier_payload = "p";
  state.barrier_payload_hash = recovery_barrier_payload_hash("p");
  const auto text = rezavoviv_recovery_state_to_json(state);
  EXPECT_EQ(text, R"({"protocol_version":1,"generation":"q\"b\\c\u0001\u001f\n\tü😀/","account_user_id":"acct",)"
                  R"("workspace_id":"ws","key_id":"k1","phase":"need_transport_resume","barrier_id":"b1",)"
                  R"("barrier_payload":"p","barrier_payload_hash":")" +
                      state.barrier_payload_hash + R"("})");
  EXPECT_EQ(state.barrier_payload_hash.size(), 43u);
  auto back = recovery_state_parse(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, state);
}

TEST(RecoveryStateRecord, PhaseTextsFollowTheirOrder) {
  const char* names[] = {"need_first_logout",  "need_barrier_insert",  "need_barrier_confirm",
                         "need_clean_receive", "need_witness_repair",  "need_barrier_cleanup",
                         "need_transport_resume"};
  for (int code = 0; code < 7; ++code) {
    const auto phase = static_cast<RezavovivRecoveryPhase>(code);
    EXPECT_EQ(recovery_phase_as_str(phase), names[code]);
    auto read = recovery_state_parse(object_of(with("phase", quoted(names[code]))));
    ASSERT_TRUE(read.has_value()) << names[code];
    EXPECT_EQ(read->phase, phase);
  }
}

TEST(WorkspaceBindingRecord, ReadsBothFormsAndWritesBothMembers) {
  struct Case {
    std::string text;
    RezavovivWorkspaceBinding binding;
    std::string written;
  };
  const std::vector<Case> accepted = {
      {R"({"workspace_id":"w1"})", {"w1", std::nullopt}, R"({"workspace_id":"w1","account_user_id":null})"},
      {R"({"account_user_id":null,"workspace_id":"w1"})", {"w1", std::nullopt},
       R"({"workspace_id":"w1","account_user_id":null})"},
      {R"({"account_user_id":"a1","x":{"y":[]},"workspace_id":" w1 "})", {" w1 ", "a1"},
       R"({"workspace_id":" w1 ","account_user_id":"a1"})"},
      {R"(["w1","a1"])", {"w1", "a1"}, R"({"workspace_id":"w1","account_user_id":"a1"})"},
      {R"( ["w1",null] )", {"w1", std::nullopt}, R"({"workspace_id":"w1","account_user_id":null})"},
  };
  for (const auto& c : accepted) {
    auto binding = workspace_binding_parse(c.text);
    ASSERT_TRUE(binding.has_value()) << c.text;
    EXPECT_EQ(*binding, c.binding) << c.text;
    EXPECT_EQ(workspace_binding_to_json(*binding), c.written) << c.text;
  }
  for (const std::string text : {R"({"workspace_id":" \t"})", R"({"account_user_id":"a1"})", R"({"workspace_id":5})",
                                 R"({"workspace_id":"w1","account_user_id":5})",
                                 R"({"workspace_id":"w1","workspace_id":"w2"})", R"(["w1"])", R"(["w1","a1","x"])",
                                 R"({"workspace_id":"w1"} x)", "null", ""}) {
    auto binding = workspace_binding_parse(text);
    ASSERT_FALSE(binding.has_value()) << text;
    EXPECT_EQ(binding.error().to_string(), kInvalidBinding) << text;
  }
}

TEST(WorkspaceIdRule, TrimsAndRefusesBlankAndNil) {
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {" acct\t", "acct"},
      {"\u3000acct\u00a0", "acct"},
      {"00000000-0000-0000-0000-00000000000A", "00000000-0000-0000-0000-00000000000A"},
      {"{00000000-0000-0000-0000-000000000000}", "{00000000-0000-0000-0000-000000000000}"},
  };
  for (const auto& [input, id] : accepted) {
    auto result = validate_workspace_id(input);
    ASSERT_TRUE(result.has_value()) << input;
    EXPECT_EQ(*result, id);
  }
  for (const std::string input : {"", " \n ", "00000000-0000-0000-0000-000000000000",
                                  " 00000000-0000-0000-0000-000000000000 "}) {
    auto result = validate_workspace_id(input);
    ASSERT_FALSE(result.has_value()) << input;
    EXPECT_EQ(result.error().to_string(), kInvalidWorkspace);
  }
}

RezavovivWorkspaceProjectionEntry entry(std::string id, std::string kind, std::string role, std::string membership) {
  return {id, "acct", kind, "Name", membership, role, "2026-01-01", "2026-01-02", "2026-01-03", "2026-01-04"};
}

RezavovivWorkspaceProjection sample_projection() {
  return {"acct", "acct", {entry("acct", "personal", "owner", "m1"), entry("team", "shared", "member", "m2")}};
}

TEST(WorkspaceProjectionCheck, RefusesEachBrokenRule) {
  using Edit = void (*)(RezavovivWorkspaceProjection&);
  struct Case {
    const char* name;
    Edit edit;
    const char* error;  // nullptr: valid
  };
  const Case cases[] = {
      {"sample", [](RezavovivWorkspaceProjection&) {}, nullptr},
      {"empty name", [](RezavovivWorkspaceProjection& p) { p.workspaces[1].name = ""; }, nullptr},
      {"account id with a leading space",
       [](RezavovivWorkspaceProjection& p) { p.account_user_id = " acct"; }, nullptr},
      {"personal id keeping the space",
       [](RezavovivWorkspaceProjection& p) {
         p.account_user_id = " acct";
         p.personal_workspace_id = " acct";
       },
       kInvalidProjection},
      {"nil account with spaces",
       [](RezavovivWorkspaceProjection& p) { p.account_user_id = " 00000000-0000-0000-0000-000000000000 "; },
       kInvalidWorkspace},
      {"blank account", [](RezavovivWorkspaceProjection& p) { p.account_user_id = "\t"; }, kInvalidWorkspace},
      {"other personal id", [](RezavovivWorkspaceProjection& p) { p.personal_workspace_id = "other"; },
       kInvalidProjection},
      {"no entries", [](RezavovivWorkspaceProjection& p) { p.workspaces.clear(); }, kInvalidProjection},
      {"two personal entries", [](RezavovivWorkspaceProjection& p) { p.workspaces[1].kind = "personal"; },
       kInvalidProjection},
      {"no personal entry", [](RezavovivWorkspaceProjection& p) { p.workspaces[0].kind = "shared"; },
       kInvalidProjection},
      {"personal role admin", [](RezavovivWorkspaceProjection& p) { p.workspaces[0].role = "admin"; },
       kInvalidProjection},
      {"personal entry of another id",
       [](RezavovivWorkspaceProjection& p) { p.workspaces[0].id = "acct2"; }, kInvalidProjection},
      {"personal entry of another owner",
       [](RezavovivWorkspaceProjection& p) { p.workspaces[0].owner_user_id = "acct2"; }, kInvalidProjection},
      {"unknown kind", [](RezavovivWorkspaceProjection& p) { p.workspaces[1].kind = "team"; }, kInvalidProjection},
      {"kind in upper case", [](RezavovivWorkspaceProjection& p) { p.workspaces[1].kind = "Shared"; },
       kInvalidProjection},
      {"unknown role", [](RezavovivWorkspaceProjection& p) { p.workspaces[1].role = "viewer"; }, kInvalidProjection},
      {"shared admin", [](RezavovivWorkspaceProjection& p) { p.workspaces[1].role = "admin"; }, nullptr},
      {"shared membership repeated",
       [](RezavovivWorkspaceProjection& p) { p.workspaces[1].membership_id = "m1"; }, kInvalidProjection},
      {"id repeated", [](RezavovivWorkspaceProjection& p) { p.workspaces[1].id = "acct"; }, kInvalidProjection},
      {"ids differing by a space", [](RezavovivWorkspaceProjection& p) { p.workspaces[1].id = "acct "; }, nullptr},
      {"blank id", [](RezavovivWorkspaceProjection& p) { p.workspaces[1].id = " "; }, kInvalidProjection},
      {"blank owner", [](RezavovivWorkspaceProjection& p) { p.workspaces[1].owner_user_id = ""; },
       kInvalidProjection},
      {"blank membership", [](RezavovivWorkspaceProjection& p) { p.workspaces[1].membership_id = "\n"; },
       kInvalidProjection},
      {"blank membership created", [](RezavovivWorkspaceProjection& p) { p.workspaces[1].membership_created_at = ""; },
       kInvalidProjection},
      {"blank membership updated", [](RezavovivWorkspaceProjection& p) { p.workspaces[1].membership_updated_at = ""; },
       kInvalidProjection},
      {"blank created", [](RezavovivWorkspaceProjection& p) { p.workspaces[1].created_at = " "; }, kInvalidProjection},
      {"blank updated", [](RezavovivWorkspaceProjection& p) { p.workspaces[1].updated_at = ""; }, kInvalidProjection},
  };
  for (const auto& c : cases) {
    auto projection = sample_projection();
    c.edit(projection);
    auto checked = validate_workspace_projection(projection);
    if (!c.error) {
      EXPECT_TRUE(checked.has_value()) << c.name << ": " << checked.error().to_string();
    } else {
      ASSERT_FALSE(checked.has_value()) << c.name;
      EXPECT_EQ(checked.error().to_string(), c.error) << c.name;
    }
  }
}

TEST(RezavovivStateErrorText, CarriesTheTableAndTheDatabaseText) {
  EXPECT_EQ(RezavovivStateError::rows_of_other_workspace("sessions").to_string(),
            "sessions contains rows owned by a different RezavOviv workspace");
  const RezavovivStateError database(db_core::Error::other("disk I/O error"));
  EXPECT_EQ(database.to_string(), db_core::Error::other("disk I/O error").to_string());
  ASSERT_NE(database.database_error(), nullptr);
}

}  // namespace
}  // namespace db_app
