#include "brevanto-upload/api_error.hpp"

#include <base/utf8.hpp>

namespace brevanto_upload {

std::string api_error_text(const ApiError& error) {
  switch (error.kind) {
    case ApiError::Kind::Unauthorized: return "device not authorized";
    case ApiError::Kind::NotFound: return "not found: " + error.text;
    case ApiError::Kind::Conflict: return "conflict: " + error.text;
    default: return error.text;
  }
}

std::string ApiError::to_string() const { return api_error_text(*this); }

std::string command_error(const ApiError& error) {
  switch (error.kind) {
    case ApiError::Kind::Unauthorized: return "unauthorized";
    case ApiError::Kind::NotFound: return "invites_unavailable";
    case ApiError::Kind::Conflict:
      if (error.text.find("\"busy\"") != std::string::npos) return "invitee_busy";
      if (error.text.find("\"already_invited\"") != std::string::npos) return "already_invited";
      if (error.text.find("\"different_meetings\"") != std::string::npos) return "different_meetings";
      return "invite_expired";
    default: return api_error_text(error);
  }
}

std::string bounded_error_text(std::string_view text) { return std::string(base::truncate_utf8(text, 1024)); }

}  // namespace brevanto_upload
