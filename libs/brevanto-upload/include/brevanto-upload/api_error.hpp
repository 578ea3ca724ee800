#pragma once
// The one error of every team backend call, its display text (`api_error_text`) and the short code
// the team commands give the front end (`command_error`).
#include <string>

namespace brevanto_upload {

struct ApiError {
  enum class Kind {
    Unauthorized,  // a 401, or a configuration marked blocked: "device not authorized"
    Other,         // a message: "not enrolled", a status line and body, ...
    NotFound,      // a 404; `text` is the reply body
    Conflict,      // a 409; `text` is the reply body
    Http,          // the HTTP layer: not sent, no reply, a body that is not the expected JSON
    Io,            // files, blocking tasks, a 204 where a record was expected
  };
  Kind kind = Kind::Other;
  std::string text;

  static ApiError unauthorized() { return {Kind::Unauthorized, {}}; }
  static ApiError other(std::string text) { return {Kind::Other, std::move(text)}; }
  static ApiError http(std::string text) { return {Kind::Http, std::move(text)}; }
  static ApiError io(std::string text) { return {Kind::Io, std::move(text)}; }

  std::string to_string() const;
  bool operator==(const ApiError&) const = default;
};

// "device not authorized", "not found: <body>", "conflict: <body>", or the carried text.
std::string api_error_text(const ApiError& error);

// "unauthorized"; the message; "invites_unavailable" for a 404; for a 409 "invitee_busy",
// "already_invited" or "different_meetings" when the body holds that word in double quotes (in this
// order), else "invite_expired"; the display text of Http and Io.
std::string command_error(const ApiError& error);

// Error texts keep their first 1,024 bytes (cut at a character boundary).
std::string bounded_error_text(std::string_view text);

}  // namespace brevanto_upload
