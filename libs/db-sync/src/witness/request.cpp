#include "db-sync/witness/request.hpp"

#include <algorithm>
#include <charconv>
#include <memory>

#include <async/cancel.hpp>
#include <async/clock.hpp>
#include <boost/beast/http/status.hpp>

namespace db_sync {

namespace {

constexpr std::chrono::seconds kDefaultRetryDelay{30};
constexpr std::chrono::seconds kMaxRetryDelay{60};

// An unsigned decimal number: an optional "+", then digits only, fitting 64 bits.
std::optional<std::uint64_t> unsigned_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool header_text(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); });
}

// What one operation says in its errors.
struct Operation {
  http::Method method = http::Method::get;
  web_url::Url url;
  std::optional<std::string> body;
  std::string_view rejected;  // "E2EE witness read was rejected with status "
};

web_url::Url with_query(web_url::Url url, std::uint64_t after, std::optional<std::uint64_t> through) {
  web_url::QueryPairs pairs{{"afterSequence", std::to_string(after)}};
  if (through) pairs.emplace_back("throughSequence", std::to_string(*through));
  web_url::set_query_pairs(url, pairs);
  return url;
}

http::Request build_request(const WitnessClient& client, const Operation& op, const CancelSignal& cancel) {
  http::Request request{.method = op.method, .url = std::string(op.url.buffer())};
  request.headers.push_back({"Authorization", "Bearer " + client.access_token});
  if (op.body) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = *op.body;
  }
  request.follow_redirects = false;
  request.limits.total_timeout = client.http->total_timeout;
  request.limits.max_response_bytes = client.http->max_response_bytes;
  request.cancel = cancel;
  return request;
}

// The procedure shared by the three requests: the body of a 2xx reply, or the operation's error.
async::Task<WitnessResult<std::string>> exchange(const WitnessClient& client, Operation op, CancelSignal cancel) {
  for (int retries = 0;; ++retries) {
    if (cancel.is_cancelled()) co_return std::unexpected(witness_cancelled_error());
    auto body = std::make_shared<WitnessReplyBody>(client.http->max_response_bytes);
    http::StreamHandlers handlers{
        .on_head = [body](const http::ResponseHead& head) { return body->head(head); },
        .on_chunk = [body](std::string_view chunk) { return body->append(chunk); },
    };
    auto request = build_request(client, op, cancel);
    auto head = co_await http::send_streaming(std::move(request), std::move(handlers));
    if (!head) {
      if (body->too_large() || head.error().kind == http::Error::Kind::too_large)
        co_return std::unexpected(witness_invalid_data("E2EE witness response is too large"));
      if (head.error().kind == http::Error::Kind::cancelled || cancel.is_cancelled())
        co_return std::unexpected(witness_cancelled_error());
      co_return std::unexpected(witness_request_error(head.error()));
    }
    if (head->status == 429 && retries < kWitnessMaxRetries) {
      const auto delay = witness_retry_delay(*head);
      if (delay.count() > 0) {
        const auto slept = co_await async::with_cancel(cancel, async::sleep(delay));
        if (!slept) co_return std::unexpected(witness_cancelled_error());
      }
      continue;
    }
    if (head->status < 200 || head->status > 299)
      co_return std::unexpected(WitnessError{WitnessError::Kind::Other,
                                             std::string(op.rejected) + witness_status_text(head->status)});
    co_return body->take();
  }
}

template <class Record>
async::Task<WitnessResult<Record>> parsed(async::Task<WitnessResult<std::string>> reply,
                                          std::optional<Record> (*reader)(std::string_view),
                                          std::string_view invalid_message) {
  auto body = co_await std::move(reply);
  if (!body) co_return std::unexpected(std::move(body.error()));
  auto record = reader(*body);
  if (!record) co_return std::unexpected(witness_invalid_data(std::string(invalid_message)));
  co_return std::move(*record);
}

}  // namespace

std::chrono::seconds witness_retry_delay(const http::ResponseHead& head) {
  const auto value = head.header("Retry-After");
  if (!value || !header_text(*value)) return kDefaultRetryDelay;
  const auto seconds = unsigned_decimal(*value);
  if (!seconds) return kDefaultRetryDelay;
  if (*seconds == 0) return std::chrono::seconds(0);
  if (*seconds >= static_cast<std::uint64_t>(kMaxRetryDelay.count()) - 1) return kMaxRetryDelay;
  return std::chrono::seconds(*seconds + 1);
}

std::string witness_status_text(long status) {
  namespace beast_http = boost::beast::http;
  std::string_view reason = "<unknown status code>";
  if (status >= 0 && status <= 999) {
    const auto code = beast_http::int_to_status(static_cast<unsigned>(status));
    if (code != beast_http::status::unknown) reason = beast_http::obsolete_reason(code);
  }
  return std::to_string(status) + " " + std::string(reason);
}

bool WitnessReplyBody::head(const http::ResponseHead& head) {
  const auto declared = head.header("Content-Length");
  if (declared) {
    const auto length = unsigned_decimal(*declared);
    if (length && *length > cap_) too_large_ = true;
  }
  return !too_large_;
}

bool WitnessReplyBody::append(std::string_view chunk) {
  if (too_large_ || chunk.size() > cap_ - body_.size()) {
    too_large_ = true;
    return false;
  }
  body_.append(chunk);
  return true;
}

async::Task<WitnessResult<ReadPage>> witness_read_page(const WitnessClient& client, std::uint64_t after_sequence,
                                                       std::optional<std::uint64_t> through_sequence,
                                                       CancelSignal cancel) {
  Operation op{.method = http::Method::get, .url = with_query(client.base_url, after_sequence, through_sequence),
               .rejected = "E2EE witness read was rejected with status "};
  auto reply = exchange(client, std::move(op), std::move(cancel));
  co_return co_await parsed<ReadPage>(std::move(reply), &witness_read_page_reply,
                                      "E2EE witness read response is invalid");
}

async::Task<WitnessResult<PublishResponse>> witness_publish(const WitnessClient& client, PublishRequest request,
                                                            CancelSignal cancel) {
  Operation op{.method = http::Method::post, .url = client.base_url, .body = witness_publish_body_text(request),
               .rejected = "E2EE witness publication was rejected with status "};
  auto reply = exchange(client, std::move(op), std::move(cancel));
  co_return co_await parsed<PublishResponse>(std::move(reply), &witness_publish_reply,
                                             "E2EE witness publication response is invalid");
}

async::Task<WitnessResult<WaitResponse>> witness_wait(const WitnessClient& client, std::uint64_t after_sequence,
                                                      CancelSignal cancel) {
  auto url = client.base_url;
  url.segments().push_back("wait");
  Operation op{.method = http::Method::get, .url = with_query(std::move(url), after_sequence, std::nullopt),
               .rejected = "E2EE witness wait was rejected with status "};
  auto reply = exchange(client, std::move(op), std::move(cancel));
  co_return co_await parsed<WaitResponse>(std::move(reply), &witness_wait_reply, "E2EE witness wait response is invalid");
}

}  // namespace db_sync
