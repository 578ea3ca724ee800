#include <gtest/gtest.h>

#include <string>

#include <ws-client/message.hpp>

namespace {

using ws_client::Message;

// A binary message is built in a payload given back before, unless that one was too large to keep;
// its content is the bytes alone either way.
TEST(PayloadBuffers, ABinaryMessageReusesAGivenBackPayloadUpToTheLimit) {
  struct Case {
    std::size_t given;
    bool reused;
  };
  for (const auto c : {Case{4096, true}, Case{64 * 1024, true}, Case{64 * 1024 + 1, false}}) {
    while (ws_client::take_payload_buffer().capacity() > std::string().capacity()) {
    }
    std::string payload;
    payload.reserve(c.given);
    payload.assign(100, 'x');
    ws_client::give_back_payload(std::move(payload));
    const auto message = ws_client::binary_message_of(std::string(40, 'a'));
    EXPECT_EQ(message, Message::binary(std::string(40, 'a'))) << c.given;
    EXPECT_EQ(message.payload.capacity() >= c.given, c.reused) << c.given;
  }
}

}  // namespace
