// Sorting a RezavovivError into transient, auth or fatal.
#include <algorithm>
#include <array>
#include <string>
#include <system_error>

#include <json/read.hpp>

#include "rezavoviv/error.hpp"

namespace rezavoviv {
namespace {

enum class Verdict { transient, none, undecided };

// The service's own error list: {"errors": [{"status": "409", "code": "already_exists"}, ...]}. Decides
// when the text ends in an object holding a non-empty list; undecided otherwise.
Verdict error_list_verdict(std::string_view message) {
  const auto brace = message.find('{');
  if (brace == std::string_view::npos) return Verdict::undecided;
  auto value = json::from_text<nlohmann::json>(message.substr(brace));
  if (!value || !value->is_object()) return Verdict::undecided;
  const auto errors = value->find("errors");
  if (errors == value->end() || !errors->is_array() || errors->empty()) return Verdict::undecided;
  const bool passing = std::ranges::all_of(*errors, [](const nlohmann::json& entry) {
    if (!entry.is_object()) return false;
    const auto status = entry.find("status");
    const auto code = entry.find("code");
    if (status == entry.end() || code == entry.end() || !status->is_string() || !code->is_string()) return false;
    const auto& s = status->get_ref<const std::string&>();
    const auto& c = code->get_ref<const std::string&>();
    return (s == "409" && (c == "already_exists" || c == "apply_batch_superseded")) ||
           (s == "404" && c == "not_found");
  });
  return passing ? Verdict::transient : Verdict::none;
}

constexpr std::array<std::string_view, 8> kTransientPhrases = {
    "connection reset by peer", "database is locked",           "database table is locked",
    "error sending request for url", "timed out",               "timeout was reached",
    "unable to upload payload chunk", "status 429 too many requests",
};

bool phrase_says_transient(std::string_view message) {
  std::string lower(message);
  std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return std::ranges::any_of(kTransientPhrases,
                             [&](std::string_view phrase) { return lower.find(phrase) != std::string::npos; });
}

// The system's error codes of a dropped, refused or timed-out transfer.
bool io_code_is_transient(const std::error_code& code) {
  if (!code) return false;
  for (std::errc transient : {std::errc::connection_reset, std::errc::connection_aborted, std::errc::not_connected,
                              std::errc::broken_pipe, std::errc::resource_unavailable_try_again,
                              std::errc::operation_would_block, std::errc::timed_out, std::errc::interrupted}) {
    if (code == transient) return true;
  }
  return false;
}

// SQLite's busy and locked codes, and the extension's own codes above 9999.
RezavovivErrorKind code_kind(std::int64_t code) {
  switch (code) {
    case 5:
    case 6:
      return RezavovivErrorKind::transient;
    case 10004:
      return RezavovivErrorKind::auth;
    case 10001:
    case 10002:
    case 10005:
    case 100002:
    case 100003:
    case 100006:
      return RezavovivErrorKind::fatal;
    default:
      return code > 9999 ? RezavovivErrorKind::transient : RezavovivErrorKind::fatal;
  }
}

RezavovivErrorKind transient_or_fatal(std::string_view message) {
  return message_says_transient(message) ? RezavovivErrorKind::transient : RezavovivErrorKind::fatal;
}

}  // namespace

bool message_says_transient(std::string_view message) {
  switch (error_list_verdict(message)) {
    case Verdict::transient:
      return true;
    case Verdict::none:
      return false;
    case Verdict::undecided:
      break;
  }
  return phrase_says_transient(message);
}

RezavovivErrorKind rezavoviv_error_kind(const RezavovivError& error) {
  if (const auto* io = std::get_if<RezavovivError::Io>(&error.value())) {
    if (io_code_is_transient(io->error.code)) return RezavovivErrorKind::transient;
    return transient_or_fatal(io->error.message);
  }
  if (const auto* db = std::get_if<RezavovivError::Database>(&error.value())) {
    if (db->error.kind() != db_core::Error::Kind::database) return transient_or_fatal(db->error.to_string());
    if (message_says_transient(db->error.message())) return RezavovivErrorKind::transient;
    return code_kind(db->error.code());
  }
  return RezavovivErrorKind::fatal;
}

}  // namespace rezavoviv
