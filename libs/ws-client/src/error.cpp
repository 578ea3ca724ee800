#include "ws-client/error.hpp"

#include <algorithm>
#include <boost/beast/http/status.hpp>
#include <limits>

#include "ws-client/connection_request.hpp"

namespace ws_client {
namespace {

std::string some(const std::optional<std::uint64_t>& value) {
  return value ? "Some(" + std::to_string(*value) + ")" : std::string("None");
}

std::string some16(const std::optional<std::uint16_t>& value) {
  return value ? "Some(" + std::to_string(*value) + ")" : std::string("None");
}

const char* flag(bool value) { return value ? "true" : "false"; }

bool is_visible_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool retryable_status(std::uint16_t status) {
  return status == 408 || status == 425 || status == 429 || (status >= 500 && status <= 599);
}

}  // namespace

std::string status_with_reason(std::uint16_t status) {
  auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  std::string text = std::to_string(status) + " ";
  text += reason == "<unknown-status>" ? std::string("<unknown status code>") : std::string(reason);
  return text;
}

std::string TransportError::to_string() const { return describe_transport_error(*this); }

std::string TransportError::debug_string() const {
  switch (kind) {
    case Kind::io: return "Io(" + detail + ")";
    case Kind::handshake_incomplete: return "Protocol(HandshakeIncomplete)";
    case Kind::protocol: return "Protocol(" + detail + ")";
    case Kind::http_response: return "Http(" + status_with_reason(status) + ")";
    case Kind::timed_out: return "Io(TimedOut: " + detail + ")";
    case Kind::other: return "Other(" + detail + ")";
  }
  return detail;
}

std::string describe_transport_error(const TransportError& error) {
  if (error.kind == TransportError::Kind::http_response) {
    return "HTTP " + status_with_reason(error.status) + " - " + error.body;
  }
  if (error.kind == TransportError::Kind::handshake_incomplete && error.detail.empty()) {
    return "handshake not finished";
  }
  return error.detail;
}

std::string WsClientError::to_string() const {
  struct Display {
    std::string operator()(const Unknown&) const { return "unknown error"; }
    std::string operator()(const InvalidRequest& e) const { return "invalid request: " + e.message; }
    std::string operator()(const ConnectTimeout& e) const {
      return "connect timeout on attempt " + std::to_string(e.attempt) + "/" + std::to_string(e.max_attempts);
    }
    std::string operator()(const ConnectFailed& e) const {
      return "connect failed on attempt " + std::to_string(e.attempt) + "/" + std::to_string(e.max_attempts) +
             ": " + e.message;
    }
    std::string operator()(const ConnectRetriesExhausted& e) const {
      return "connect retries exhausted after " + std::to_string(e.attempts) + " attempts: " + e.last_error;
    }
    std::string operator()(const RemoteClosed& e) const {
      return "remote closed websocket" + e.code_suffix + ": " + e.reason;
    }
    std::string operator()(const Connection& e) const { return describe_transport_error(e.error); }
    std::string operator()(const ParseError& e) const { return "message parse error: " + e.message; }
    std::string operator()(const Timeout&) const { return "timeout error"; }
    std::string operator()(const SendError&) const { return "send error"; }
  };
  return std::visit(Display{}, value);
}

std::string WsClientError::debug_string() const {
  struct Debug {
    std::string operator()(const Unknown&) const { return "Unknown"; }
    std::string operator()(const InvalidRequest& e) const { return "InvalidRequest(" + e.message + ")"; }
    std::string operator()(const ConnectTimeout& e) const {
      return "ConnectTimeout(" + std::to_string(e.attempt) + "/" + std::to_string(e.max_attempts) + ")";
    }
    std::string operator()(const ConnectFailed& e) const {
      return "ConnectFailed(" + std::to_string(e.attempt) + "/" + std::to_string(e.max_attempts) +
             ", auth=" + flag(e.auth) + ", status=" + some16(e.status) + ", retryable=" + flag(e.retryable) +
             ", retry_after=" + some(e.retry_after) + ", " + e.message + ")";
    }
    std::string operator()(const ConnectRetriesExhausted& e) const {
      return "ConnectRetriesExhausted(" + std::to_string(e.attempts) + ", retry_after=" + some(e.retry_after) +
             ", " + e.last_error + ")";
    }
    std::string operator()(const RemoteClosed& e) const {
      return "RemoteClosed(code=" + some16(e.code) + ", reason=" + e.reason + ")";
    }
    std::string operator()(const Connection& e) const {
      return "Connection(" + describe_transport_error(e.error) + ")";
    }
    std::string operator()(const ParseError& e) const { return "ParseError(" + e.message + ")"; }
    std::string operator()(const Timeout&) const { return "Timeout(Elapsed(()))"; }
    std::string operator()(const SendError& e) const { return "SendError(" + e.message + ")"; }
  };
  return std::visit(Debug{}, value);
}

WsClientError remote_closed_error(std::optional<std::uint16_t> code, std::string reason) {
  WsClientError::RemoteClosed closed;
  if (code) closed.code_suffix = " with code " + std::to_string(*code);
  closed.reason = std::move(reason);
  closed.code = code;
  return {closed};
}

std::optional<std::uint64_t> parse_retry_after(const HeaderList& headers) {
  auto it = std::find_if(headers.begin(), headers.end(),
                         [](const auto& h) { return lower_ascii(h.first) == "retry-after"; });
  if (it == headers.end()) return std::nullopt;
  std::string_view value = it->second;
  if (value.empty() || !is_visible_ascii(value)) return std::nullopt;
  if (value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t seconds = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (seconds > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    seconds = seconds * 10 + digit;
  }
  return std::clamp<std::uint64_t>(seconds, 1, 30);
}

WsClientError classify_connect_failure(const TransportError& error, std::uint64_t attempt,
                                       std::uint64_t max_attempts) {
  WsClientError::ConnectFailed failed;
  failed.message = describe_transport_error(error);
  failed.attempt = attempt;
  failed.max_attempts = max_attempts;
  switch (error.kind) {
    case TransportError::Kind::io:
    case TransportError::Kind::timed_out:
    case TransportError::Kind::handshake_incomplete: failed.retryable = true; break;
    case TransportError::Kind::http_response:
      failed.status = error.status;
      failed.auth = error.status == 401 || error.status == 403;
      failed.retryable = retryable_status(error.status);
      failed.retry_after = parse_retry_after(error.response_headers);
      break;
    case TransportError::Kind::protocol:
    case TransportError::Kind::other: break;
  }
  return {failed};
}

bool is_retryable(const WsClientError& error) {
  if (error.is<WsClientError::ConnectTimeout>()) return true;
  if (auto* failed = std::get_if<WsClientError::ConnectFailed>(&error.value)) return failed->retryable;
  if (auto* connection = std::get_if<WsClientError::Connection>(&error.value)) {
    if (connection->error.kind == TransportError::Kind::http_response) {
      return retryable_status(connection->error.status);
    }
    return true;
  }
  return false;
}

std::optional<std::uint64_t> retry_after(const WsClientError& error) {
  if (auto* failed = std::get_if<WsClientError::ConnectFailed>(&error.value)) return failed->retry_after;
  if (auto* exhausted = std::get_if<WsClientError::ConnectRetriesExhausted>(&error.value)) {
    return exhausted->retry_after;
  }
  return std::nullopt;
}

bool is_technical_header(std::string_view name) {
  static constexpr std::string_view shown[] = {"host",       "accept",        "pragma",          "upgrade",
                                               "connection", "user-agent",    "cache-control",   "accept-encoding",
                                               "sec-websocket-key", "sec-websocket-version"};
  return std::find(std::begin(shown), std::end(shown), lower_ascii(name)) != std::end(shown);
}

std::string redacted_request(std::string_view uri, const HeaderList& headers) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& [raw_name, raw_value] : headers) {
    std::string name = lower_ascii(raw_name);
    std::string value;
    if (is_technical_header(name)) {
      value = is_visible_ascii(raw_value) ? raw_value : "<non-utf8>";
    } else if (name == "authorization" || name == "proxy-authorization") {
      std::string_view text = is_visible_ascii(raw_value) ? std::string_view(raw_value) : "<non-utf8>";
      const auto blank = text.find(' ');
      value = blank != std::string_view::npos && blank > 0 ? std::string(text.substr(0, blank)) + " <redacted>"
                                                          : std::string("<redacted>");
    } else {
      value = "<redacted>";
    }
    entries.emplace_back(std::move(name), std::move(value));
  }
  std::sort(entries.begin(), entries.end());
  std::string out = "RedactedRequest { uri: \"" + redacted_uri(uri) + "\", headers: {";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ", ";
    out += "\"" + entries[i].first + "\": \"" + entries[i].second + "\"";
  }
  out += "} }";
  return out;
}

}  // namespace ws_client
