#pragma once
// What a page is given of its relay's answers (`relay_request`): the routes Settings > Sync asks, each
// answer rebuilt from the members its screens read. The relay writes its account token into some of its
// answers (the set-up record's witness `accessToken`, and its `token` in the token mode), and a relay may
// write it in any form (escaped, encoded, in another case, split): so those members are answered empty,
// whatever they hold, rather than searched for the token, and every member the screens do not read is
// left out.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace db_plugin {

// The routes a page may ask, by method and path (with its query):
//   GET  /sync/config                                       the set-up record
//   GET  /sync/e2ee/device-enrollments?status=pending       the requests waiting for a computer
//   POST /sync/e2ee/device-enrollments                      a request of this computer
//   GET  /sync/e2ee/device-enrollments/<id>                 one request
//   POST /sync/e2ee/device-enrollments/<id>/consume         one request, marked as used
// <id> is a UUID; the path is matched as it is sent, so any other character ("#", "?", a percent-escape)
// or segment is refused.
enum class PageRelayRoute { setup_record, pending_enrollments, enrollment };
std::expected<PageRelayRoute, std::string> page_relay_route(std::string_view method, std::string_view path);

// The body a page is given of the relay's answer on `route`: for a success (2xx) its JSON rebuilt from
// the members the route's reader takes, the token's members empty ("" for a text, null otherwise); an
// empty body stays empty; a body that is no JSON is refused with a sentence. Any other status answers an
// empty body (the page reads only the status there).
std::expected<std::string, std::string> page_relay_answer(PageRelayRoute route, std::uint32_t status,
                                                          std::string_view body);

}  // namespace db_plugin
