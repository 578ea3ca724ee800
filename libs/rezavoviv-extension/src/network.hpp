#pragma once
// The network session of one connection and its HTTP exchanges with the relay (libcurl: TLS verified,
// no redirects, 30 s per exchange, replies capped at 32 MiB). A failure is a SQLite result code that
// the layer above sorts into kinds:
//   10000 the relay is unreachable or the exchange timed out   10003 429 or 5xx
//   10004 401 or 403                                          10001 any other 4xx
//   10002 an unreadable reply (too large, not the expected document, a redirect)
// and SQLITE_INTERRUPT when the connection is interrupted: a probe statement on the connection is
// stepped every 10 ms while an exchange runs, and an interrupt ends the exchange at once. Messages name
// the method and the URL without its query and carry the relay's {"errors":[{"status","code"}]}; a
// credential never appears in them.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "sql.hpp"

namespace rezavoviv_ext {

inline constexpr int kUnreachable = 10000;
inline constexpr int kRefused = 10001;
inline constexpr int kUnreadable = 10002;
inline constexpr int kUnavailable = 10003;
inline constexpr int kUnauthorized = 10004;

struct Session {
  std::string url;  // <relay>/db/<database id>, without user-info, query or fragment
  std::string token;
  std::string api_key;
};

// Checks a connection string: https, or http for 127.0.0.1 and [::1] only; a path /db/<database id>;
// no user-info, query or fragment. The error is a sentence without the string's secrets.
std::expected<std::string, std::string> check_connection_string(std::string_view text);

struct HttpReply {
  long status = 0;
  std::string body;
};

enum class HttpMethod { get, post };

// One exchange with `<session url><path>`; a status that is not 2xx is a failure by the table above.
HttpReply exchange(sqlite3* db, const Session& session, HttpMethod method, std::string_view path,
                   std::string_view query = {}, std::string_view body = {});

}  // namespace rezavoviv_ext
