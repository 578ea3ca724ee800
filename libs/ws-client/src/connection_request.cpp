#include "ws-client/connection_request.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <web-url/url.hpp>

namespace ws_client {
namespace {

bool has_control_or_space(std::string_view text) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

std::expected<std::string, std::string> parse_request_uri(std::string_view text) {
  if (text.empty()) return std::unexpected("empty URI");
  if (has_control_or_space(text)) return std::unexpected("URI holds white space or a control character");
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed || !web_url::authority_is_whole(*parsed)) return std::unexpected("invalid URI syntax");
  const auto scheme = parsed->scheme();
  if (scheme != "ws" && scheme != "wss" && scheme != "http" && scheme != "https") {
    return std::unexpected("URI scheme must be ws, wss, http or https");
  }
  if (parsed->encoded_host().empty()) return std::unexpected("URI has no host");
  if (parsed->has_fragment()) return std::unexpected("URI has a fragment");
  if (parsed->has_port()) {
    const auto port = parsed->port();
    if (port.empty() || port.size() > 5 || std::stoul(std::string(port)) > 65535 || std::stoul(std::string(port)) == 0) {
      return std::unexpected("URI has an invalid port");
    }
  }
  return std::string(text);
}

std::string redacted_uri(std::string_view text) {
  auto parsed = boost::urls::parse_uri_reference(text);
  if (!parsed || !parsed->has_scheme()) return "<redacted-uri>";
  boost::urls::url url(*parsed);
  if (url.has_userinfo()) {
    url.set_encoded_userinfo(url.has_password() ? "%3Credacted%3E:%3Credacted%3E" : "%3Credacted%3E");
  }
  if (url.has_query()) {
    std::string query;
    std::string_view rest = url.encoded_query();
    while (true) {
      auto amp = rest.find('&');
      std::string_view piece = rest.substr(0, amp);
      if (!piece.empty()) {
        if (!query.empty()) query += '&';
        query += piece.substr(0, piece.find('='));
        query += "=%3Credacted%3E";
      }
      if (amp == std::string_view::npos) break;
      rest.remove_prefix(amp + 1);
    }
    url.set_encoded_query(query);
  }
  return std::string(url.buffer());
}

}  // namespace ws_client
