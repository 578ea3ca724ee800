#include "auth-session/session.hpp"

#include "record_reader.hpp"

#include <json/read.hpp>

#include <cmath>

namespace json {

using auth_session::detail::read_into;
using auth_session::detail::read_record;
using auth_session::detail::RecordKeys;

template <>
struct Codec<auth_session::AppMetadata> {
  template <class Src>
  static bool read(Src& src, auth_session::AppMetadata& out) {
    static constexpr RecordKeys<2> kRecord{"AppMetadata", {"provider", "providers"}};
    return read_record(src, kRecord, out.extra, [&](std::size_t i) {
      return i == 0 ? read_into(src, out.provider) : read_into(src, out.providers);
    });
  }
};

template <>
struct Codec<auth_session::UserMetadata> {
  template <class Src>
  static bool read(Src& src, auth_session::UserMetadata& out) {
    static constexpr RecordKeys<7> kRecord{
        "UserMetadata",
        {"email", "full_name", "avatar_url", "name", "picture", "email_verified", "phone_verified"}};
    return read_record(src, kRecord, out.extra, [&](std::size_t i) {
      switch (i) {
        case 0: return read_into(src, out.email);
        case 1: return read_into(src, out.full_name);
        case 2: return read_into(src, out.avatar_url);
        case 3: return read_into(src, out.name);
        case 4: return read_into(src, out.picture);
        case 5: return read_into(src, out.email_verified);
        default: return read_into(src, out.phone_verified);
      }
    });
  }
};

template <>
struct Codec<auth_session::Identity> {
  template <class Src>
  static bool read(Src& src, auth_session::Identity& out) {
    static constexpr RecordKeys<5> kRecord{"Identity", {"identity_id", "id", "user_id", "provider", "email"}};
    return read_record(src, kRecord, out.extra, [&](std::size_t i) {
      switch (i) {
        case 0: return read_into(src, out.identity_id);
        case 1: return read_into(src, out.id);
        case 2: return read_into(src, out.user_id);
        case 3: return read_into(src, out.provider);
        default: return read_into(src, out.email);
      }
    });
  }
};

template <>
struct Codec<auth_session::SessionUser> {
  template <class Src>
  static bool read(Src& src, auth_session::SessionUser& out) {
    static constexpr RecordKeys<15> kRecord{
        "SessionUser",
        {"id", "aud", "role", "email", "phone", "email_confirmed_at", "confirmed_at", "recovery_sent_at",
         "last_sign_in_at", "app_metadata", "user_metadata", "identities", "created_at", "updated_at",
         "is_anonymous"},
        {true}};
    return read_record(src, kRecord, out.extra, [&](std::size_t i) {
      switch (i) {
        case 0: return read_into(src, out.id);
        case 1: return read_into(src, out.aud);
        case 2: return read_into(src, out.role);
        case 3: return read_into(src, out.email);
        case 4: return read_into(src, out.phone);
        case 5: return read_into(src, out.email_confirmed_at);
        case 6: return read_into(src, out.confirmed_at);
        case 7: return read_into(src, out.recovery_sent_at);
        case 8: return read_into(src, out.last_sign_in_at);
        case 9: return read_into(src, out.app_metadata);
        case 10: return read_into(src, out.user_metadata);
        case 11: return read_into(src, out.identities);
        case 12: return read_into(src, out.created_at);
        case 13: return read_into(src, out.updated_at);
        default: return read_into(src, out.is_anonymous);
      }
    });
  }
};

namespace {

// Any JSON number; null is none.
template <class Src>
bool read_expires_in(Src& src, std::optional<std::uint64_t>& out) {
  bool none = false;
  if (!src.read_option(none)) return false;
  if (none) {
    out.reset();
    return true;
  }
  detail::Number number;
  if (!src.read_number(number, "a non-negative number")) return false;
  if (number.kind == detail::Number::Kind::unsigned_integer) {
    out = number.unsigned_value;
    return true;
  }
  const double value = number.kind == detail::Number::Kind::signed_integer ? static_cast<double>(number.signed_value)
                                                                          : number.float_value;
  if (value < 0 || !std::isfinite(value)) return src.fail("expires_in must be a non-negative number");
  if (value >= 18446744073709551616.0) return src.fail("expires_in is too large");
  out = static_cast<std::uint64_t>(std::floor(value));
  return true;
}

}  // namespace

template <>
struct Codec<auth_session::Session> {
  template <class Src>
  static bool read(Src& src, auth_session::Session& out) {
    static constexpr RecordKeys<6> kRecord{
        "Session", {"access_token", "refresh_token", "token_type", "expires_in", "expires_at", "user"}, {true}};
    return read_record(src, kRecord, out.extra, [&](std::size_t i) {
      switch (i) {
        case 0: return read_into(src, out.access_token);
        case 1: return read_into(src, out.refresh_token);
        case 2: return read_into(src, out.token_type);
        case 3: return read_expires_in(src, out.expires_in);
        case 4: return read_into(src, out.expires_at);
        default: return read_into(src, out.user);
      }
    });
  }
};

}  // namespace json

namespace auth_session {

std::string without_found_string(std::string message) {
  for (std::string_view prefix : {"invalid type: string \"", "invalid value: string \""}) {
    if (!std::string_view(message).starts_with(prefix)) continue;
    // The quoted text escapes its own quotes and backslashes: the first unescaped quote ends it.
    std::size_t at = prefix.size();
    while (at < message.size() && message[at] != '"') at += message[at] == '\\' ? 2 : 1;
    if (at >= message.size()) return message;
    message.erase(prefix.size() - 2, at + 1 - (prefix.size() - 2));
    return message;
  }
  return message;
}

std::expected<Session, json::Error> read_session(std::string_view text) {
  auto session = json::from_text<Session>(text);
  if (!session) {
    auto error = std::move(session.error());
    error.message = without_found_string(std::move(error.message));
    return std::unexpected(std::move(error));
  }
  return std::move(*session);
}

}  // namespace auth_session
