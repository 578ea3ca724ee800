#pragma once
// How the team records appear in the front end's generated bindings.
#include <brevanto-upload/status.hpp>
#include <brevanto-upload/team_records.hpp>
#include <host/types.hpp>

namespace brevanto_plugin::detail {

inline host::RecordField field(std::string name, host::TypeDesc type, bool optional = false, std::string docs = {}) {
  return {std::move(name), std::move(type), optional, std::move(docs)};
}
inline host::TypeDesc of(host::TypeDesc::Kind kind) { return host::TypeDesc::of(kind); }
inline host::TypeDesc nullable(host::TypeDesc::Kind kind) {
  return host::TypeDesc::wrap(host::TypeDesc::Kind::optional, host::TypeDesc::of(kind));
}

}  // namespace brevanto_plugin::detail

template <>
struct host::Describe<brevanto_upload::Status> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    using namespace brevanto_plugin::detail;
    using K = host::TypeDesc::Kind;
    return types.add({"Status",
                      host::Record{{field("enrolled", of(K::boolean)), field("org_name", nullable(K::string)),
                                    field("user_name", nullable(K::string)),
                                    field("blocked", of(K::boolean), false,
                                          "The API rejected this device; the user must enter a new invite code."),
                                    field("pending_files", of(K::u64)), field("pending_bytes", of(K::u64)),
                                    field("oldest_pending_unix_ms", nullable(K::u64)), field("uploading", nullable(K::string)),
                                    field("last_error", nullable(K::string)), field("last_upload_unix_ms", nullable(K::u64))}},
                      ""});
  }
};

template <>
struct host::Describe<brevanto_upload::PendingInvite> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    using namespace brevanto_plugin::detail;
    using K = host::TypeDesc::Kind;
    return types.add({"PendingInvite",
                      host::Record{{field("invite_id", of(K::string)), field("meeting_id", of(K::string)),
                                    field("host_user_id", of(K::string)), field("host_name", of(K::string)),
                                    field("expires_at_s", of(K::u64))}},
                      ""});
  }
};

template <>
struct host::Describe<brevanto_upload::Member> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    using namespace brevanto_plugin::detail;
    using K = host::TypeDesc::Kind;
    return types.add({"Member",
                      host::Record{{field("user_id", of(K::string)), field("user_name", of(K::string)),
                                    field("device_name", of(K::string)),
                                    field("recording", of(K::boolean), true,
                                          "Recording right now; cannot be invited until they stop."),
                                    field("online", of(K::boolean), true, "Their app checked in within the last minute.")}},
                      ""});
  }
};

template <>
struct host::Describe<brevanto_upload::OverlappingRecording> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    using namespace brevanto_plugin::detail;
    using K = host::TypeDesc::Kind;
    return types.add({"OverlappingRecording",
                      host::Record{{field("user_id", of(K::string)), field("user_name", of(K::string)),
                                    field("device_name", of(K::string)), field("session_id", of(K::string)),
                                    field("started_at_s", of(K::u64)),
                                    field("ended_at_s", nullable(K::u64), false, "None while they are still recording."),
                                    field("overlap_s", of(K::u64))}},
                      "A teammate's recording that overlapped one of ours, best match first."});
  }
};

template <>
struct host::Describe<brevanto_upload::InviteStatusEntry> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    using namespace brevanto_plugin::detail;
    using K = host::TypeDesc::Kind;
    return types.add({"InviteStatusEntry",
                      host::Record{{field("invitee_user_id", of(K::string)), field("invitee_name", of(K::string)),
                                    field("status", of(K::string), false, "pending, accepted, declined, cancelled or expired.")}},
                      ""});
  }
};

template <>
struct host::Describe<brevanto_upload::MeetingRole> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    return types.add({"MeetingRole", host::StringEnum{{"host", "guest"}}, ""});
  }
};

template <>
struct host::Describe<brevanto_upload::MeetingFile> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    using namespace brevanto_plugin::detail;
    using K = host::TypeDesc::Kind;
    auto role = host::describe<brevanto_upload::MeetingRole>(types);
    return types.add({"MeetingFile",
                      host::Record{{field("schema", of(K::u32)), field("meeting_id", of(K::string)), field("role", role),
                                    field("host_user_id", of(K::string)), field("user_id", of(K::string))}},
                      "Contents of `meeting.json`, uploaded next to the session's recordings."});
  }
};

template <>
struct host::Describe<brevanto_upload::TeamAiSetup> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    using namespace brevanto_plugin::detail;
    using K = host::TypeDesc::Kind;
    return types.add({"TeamAiSetup",
                      host::Record{{field("provider", of(K::string)), field("model", of(K::string)),
                                    field("api_key", of(K::string)), field("base_url", nullable(K::string)),
                                    field("version", of(K::string), false, "Changes whenever the org's setting or key changes.")}},
                      "A provider the org pays for; members' apps configure themselves with it."});
  }
};

template <>
struct host::Describe<brevanto_upload::TeamConfig> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    using namespace brevanto_plugin::detail;
    auto setup = host::TypeDesc::wrap(host::TypeDesc::Kind::optional, host::describe<brevanto_upload::TeamAiSetup>(types));
    return types.add({"TeamConfig", host::Record{{field("stt", setup, true), field("llm", setup, true)}},
                      "The org's transcription (`stt`) and language model (`llm`) setups."});
  }
};
