#include "auth-session/claims.hpp"

#include "auth-session/base64.hpp"
#include "record_reader.hpp"

#include <json/read.hpp>

#include <algorithm>

namespace auth_session {
namespace {

// The payload as read: an object only, each of the two keys at most once.
struct Payload : Claims {};

}  // namespace
}  // namespace auth_session

namespace json {

template <>
struct Codec<auth_session::Payload> {
  template <class Src>
  static bool read(Src& src, auth_session::Payload& out) {
    static constexpr auth_session::detail::RecordKeys<2> kRecord{"Claims", {"sub", "email"}, {true}};
    auth_session::Extra ignored;
    return auth_session::detail::read_record(src, kRecord, ignored, [&](std::size_t i) {
      return i == 0 ? auth_session::detail::read_into(src, out.sub) : auth_session::detail::read_into(src, out.email);
    });
  }
};

}  // namespace json

namespace auth_session {

std::optional<Claims> decode_claims(std::string_view token) {
  if (std::count(token.begin(), token.end(), '.') != 2) return std::nullopt;
  const auto first = token.find('.');
  const auto second = token.find('.', first + 1);
  auto payload = decode_base64(token.substr(first + 1, second - first - 1), Base64::url_unpadded);
  if (!payload) return std::nullopt;
  auto claims = json::from_text<Payload>(*payload);
  if (!claims) return std::nullopt;
  return Claims(std::move(*claims));
}

}  // namespace auth_session
