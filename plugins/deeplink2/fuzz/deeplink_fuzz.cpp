// libFuzzer entry: arbitrary bytes through what arrives from outside as links and notifications. The
// first byte picks the reader: 0-2 the query decoder for each record, 3 `parse_deep_link`, 4
// `parse_incoming_link` (share-open links among them), 5 the `Notification` reader
// (notification-interface). Besides crashes, leaks and undefined behaviour it
// checks that a syntax failure's position lies within the query plus one, that an encoding failure
// names an offset inside the input, that a link is refused as a URL exactly when the whole URL reader
// refuses it, that a route found without the URL reader is the reader's, and that a parsed link
// writes JSON naming its own kind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <json/read.hpp>
#include <json/write.hpp>

#include "deeplink2-plugin/links.hpp"
#include "deeplink2-plugin/share_open.hpp"
#include "notification-interface/notification.hpp"
#include "web-url/url.hpp"

namespace {

using namespace deeplink2_plugin;

template <class R>
void check_query(const std::expected<R, QueryDecodeError>& decoded, std::string_view query) {
  if (decoded) return;
  const auto& error = decoded.error();
  if (error.kind == QueryDecodeError::Kind::syntax && error.position > query.size() + 1) std::abort();
  if (error.kind == QueryDecodeError::Kind::encoding && error.position >= query.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0: check_query(decode_auth_callback_query(input), input); break;
    case 1: check_query(decode_integration_callback_query(input), input); break;
    case 2: check_query(decode_onboarding_demo_complete_query(input), input); break;
    case 3: {
      auto link = parse_deep_link(input);
      // The query is checked apart from the rest of the URL: a text refused for it must be one the
      // whole URL reader refuses too, and the other way round.
      const bool url_refused = !link && std::holds_alternative<link_error::UrlParse>(link.error());
      const auto url = web_url::parse_url(input);
      if (url_refused != !url) std::abort();
      // The plain form's route, found without the reader, is the reader's route.
      if (auto plain = plain_link_route(input); plain && (!url || *plain != link_route(*url))) std::abort();
      if (link) {
        const auto text = json::to_text(*link);
        if (text.find(kind_path(*link)) == std::string::npos) std::abort();
      } else {
        (void)link.error().debug_text();
      }
      break;
    }
    case 4: {
      auto incoming = parse_incoming_link(input);
      if (auto* request = std::get_if<ShareOpenRequest>(&incoming)) {
        const auto& id = std::visit([](const auto& r) -> const std::string& {
          if constexpr (requires { r.share_id; }) return r.share_id;
          else return r.request_id;
        }, static_cast<const ShareOpenRequest::variant&>(*request));
        if (!validate_share_open_id(id)) std::abort();
      }
      break;
    }
    default: {
      auto notification = json::from_text<notification_interface::Notification>(input);
      if (notification && notification->source) (void)notification->source->default_icon();
      break;
    }
  }
  return 0;
}
