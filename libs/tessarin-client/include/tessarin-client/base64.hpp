#pragma once
// Standard base64 with "=" padding, as provider messages carry audio.
#include <string>
#include <string_view>

namespace tessarin_client {

std::string base64_encode(std::string_view bytes);

}  // namespace tessarin_client
