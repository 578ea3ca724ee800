#pragma once
// Finds the join link of a known meeting service in any text. Seven patterns, tried in this order
// (the order is the priority): Google Meet, Zoom, Teams (work), Teams (personal), Webex, Whereby, the
// Cal.com video rooms. The first pattern that matches anywhere wins with its leftmost match, returned
// as matched. "https://" and the hosts are case-sensitive; Zoom's digits and the white space that ends
// a link are Unicode's. Compiled once (PCRE2, UTF and UCP), searched under PCRE2's match and depth
// limits; safe from any thread.
#include <optional>
#include <string>
#include <string_view>

namespace calendar {

std::optional<std::string> extract_meeting_link(std::string_view text);

}  // namespace calendar
