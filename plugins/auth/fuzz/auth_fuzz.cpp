// libFuzzer entry: arbitrary bytes through the sign-in store's readers. The first byte picks the
// reader: 0 a stored session, 1 an access token's claims payload (as the token's middle piece), 2 the
// protected file's bytes and the plain-text map they protect. Besides crashes, leaks and undefined
// behaviour it checks that an accepted file's blob writes back to the same bytes, that an accepted
// map reads back from its own text, and that no session message quotes a string of the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <auth-session/base64.hpp>
#include <auth-session/claims.hpp>
#include <auth-session/session.hpp>

#include "../src/auth_file_format.hpp"

namespace {

void check_session(std::string_view input) {
  auto session = auth_session::read_session(input);
  if (session) return;
  const auto& message = session.error().message;
  if (std::string_view(message).starts_with("invalid type: string \"") ||
      std::string_view(message).starts_with("invalid value: string \""))
    std::abort();
}

void check_claims(std::string_view input) {
  const auto token = "h." + auth_session::encode_base64(input, auth_session::Base64::url_unpadded) + ".s";
  (void)auth_session::decode_claims(token);
  (void)auth_session::decode_claims(input);
}

void check_file(std::string_view input) {
  if (auto blob = auth_plugin::decode_auth_file(input); blob && auth_plugin::encode_auth_file(*blob) != input)
    std::abort();
  if (auto map = auth_plugin::read_auth_map(input)) {
    auto again = auth_plugin::read_auth_map(auth_plugin::write_auth_map(*map));
    if (!again || *again != *map) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: check_session(input); break;
    case 1: check_claims(input); break;
    default: check_file(input); break;
  }
  return 0;
}
