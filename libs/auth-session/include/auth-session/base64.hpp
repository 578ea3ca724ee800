#pragma once
// Base64 in its canonical forms (libsodium): the decoders refuse white space, wrong or missing
// padding, symbols of the other alphabet and non-zero bits after the last byte.
#include <optional>
#include <string>
#include <string_view>

namespace auth_session {

enum class Base64 { standard_padded, url_unpadded };

std::string encode_base64(std::string_view bytes, Base64 form);
std::optional<std::string> decode_base64(std::string_view text, Base64 form);

}  // namespace auth_session
