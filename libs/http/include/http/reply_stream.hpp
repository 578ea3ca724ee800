#pragma once
// A reply whose body the caller pulls piece by piece: the status and headers first, then each body
// chunk as the caller asks for it. While the caller has not taken a chunk the transfer waits (so a
// slow reader never makes the reply pile up in memory); dropping the stream stops the transfer.
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "http/http.hpp"

namespace http {

class ReplyStream {
 public:
  ReplyStream(ReplyStream&&) noexcept = default;
  ReplyStream& operator=(ReplyStream&&) noexcept = default;
  ~ReplyStream();

  const ResponseHead& head() const;
  // The next piece of the body, nothing once it has ended, or the transfer's error.
  async::Task<std::expected<std::optional<std::string>, Error>> next();

  struct Shared;

 private:
  friend async::Task<std::expected<ReplyStream, Error>> open_reply_stream(Request request);
  explicit ReplyStream(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

// Sends `request` (its limits apply as for `send`) and waits for the reply's head.
async::Task<std::expected<ReplyStream, Error>> open_reply_stream(Request request);

}  // namespace http
