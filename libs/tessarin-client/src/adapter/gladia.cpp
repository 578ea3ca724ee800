#include "tessarin-client/adapter/gladia.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <nlohmann/json.hpp>

#include "async/clock.hpp"
#include "base/log.hpp"
#include "http/http.hpp"
#include "tessarin-client/endpoints.hpp"
#include "tessarin-client/language_support.hpp"
#include "tessarin-client/provider_error.hpp"
#include "tessarin-client/provider_hosts.hpp"

namespace tessarin_client::gladia {
namespace {

constexpr std::string_view kLogTarget = "tessarin_client::adapter::gladia::live";
constexpr auto kSessionLifetime = std::chrono::seconds(86400);

std::mutex& options_mutex() {
  static std::mutex mutex;
  return mutex;
}
SessionOptions& options_store() {
  static SessionOptions options;
  return options;
}

struct Registration {
  std::uint8_t channels = 1;
  async::TimePoint registered{};
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, Registration, std::less<>> sessions;

  // Entries whose age in whole seconds passes 86,399 go.
  void prune(async::TimePoint now) {
    std::erase_if(sessions, [&](const auto& entry) {
      return std::chrono::duration_cast<std::chrono::seconds>(now - entry.second.registered) >= kSessionLifetime;
    });
  }
};
Registry& registry() {
  static Registry r;
  return r;
}

std::string default_host() { return provider_hosts()->of(CloudProvider::gladia).default_host; }

void log_failure(std::string_view event, std::string_view error_type) {
  base::log::emit(base::log::Level::error, kLogTarget, event, {{"error.type", error_type}});
}

// wss anywhere, ws only to a local host.
bool is_acceptable_session_url(const Url& url) {
  if (url.scheme() == "wss") return true;
  return url.scheme() == "ws" && is_local_host(url_host(url));
}

}  // namespace

SessionOptions session_options() {
  std::lock_guard lock(options_mutex());
  return options_store();
}

void set_session_options(SessionOptions options) {
  std::lock_guard lock(options_mutex());
  options_store() = std::move(options);
}

std::string session_request_body(const tessarin_interface::ListenParams& params, std::uint8_t channels) {
  nlohmann::ordered_json body;
  body["encoding"] = "wav/pcm";
  body["sample_rate"] = params.sample_rate;
  body["bit_depth"] = 16;
  body["channels"] = channels;
  if (params.model) body["model"] = is_auto_or_cloud_model(*params.model) ? "solaria-1" : *params.model;
  if (!params.languages.empty()) {
    nlohmann::ordered_json languages = nlohmann::ordered_json::array();
    for (const auto& language : params.languages) languages.push_back(std::string(gladia_language_code(language)));
    body["language_config"] = {{"languages", languages}, {"code_switching", false}};
  }
  body["messages_config"] = {{"receive_partial_transcripts", true}, {"receive_final_transcripts", true}};
  body["pre_processing"] = {{"audio_enhancer", true}};
  nlohmann::ordered_json realtime = {{"words_accurate_timestamps", true}};
  if (!params.keywords.empty()) {
    realtime["custom_vocabulary"] = true;
    realtime["custom_vocabulary_config"] = {{"vocabulary", params.keywords}};
  }
  body["realtime_processing"] = realtime;
  return body.dump();
}

Url gladia_build_ws_url(std::string_view tagged_base) {
  auto live = default_live_url(CloudProvider::gladia, tagged_base);
  if (!live) live = default_ws_url(CloudProvider::gladia);
  append_query_pairs(live->url, live->query);
  return std::move(live->url);
}

Url gladia_session_init_url(std::string_view tagged_base) {
  const std::string host = default_host();
  auto base = tagged_base.empty() ? std::nullopt : parse_url(tagged_base);
  if (base) {
    if (auto url = with_scheme_for_host(*base, host, "/v2/live", false)) return std::move(*url);
  }
  return *parse_url("https://" + host + "/v2/live");
}

std::expected<Url, UrlError> gladia_api_base_url(std::string_view base) {
  if (base.empty()) return *parse_url("https://" + default_host() + "/v2");
  auto url = parse_url(base);
  if (!url) return std::unexpected(UrlError{"invalid_api_base"});
  return std::move(*url);
}

async::Task<std::optional<Url>> gladia_create_session(std::string tagged_base,
                                                      tessarin_interface::ListenParams params,
                                                      std::uint8_t channels,
                                                      std::optional<std::string> api_key) {
  if (auto cloud = cloud_listen_url(tagged_base)) {
    append_query_pairs(cloud->url, cloud->query);
    co_return std::move(cloud->url);
  }
  if (!api_key) co_return std::nullopt;

  const SessionOptions options = session_options();
  http::Request request{.method = http::Method::post,
                        .url = std::string(gladia_session_init_url(tagged_base).buffer())};
  request.headers = {{"x-gladia-key", *api_key}, {"Content-Type", "application/json"}};
  request.body = session_request_body(params, channels);
  request.limits.connect_timeout = options.timeout;
  request.limits.idle_timeout = options.timeout;
  request.limits.total_timeout = options.timeout;
  request.limits.max_response_bytes = options.max_reply_bytes;
  request.ca_file = options.ca_file;

  auto reply = co_await http::send(std::move(request));
  if (!reply) {
    // The start was given up while the request was in flight: the task ends as a cancelled task ends
    // (operation_aborted, which its join reports as cancelled), with no failure logged and no fallback socket.
    if (reply.error().kind == http::Error::Kind::cancelled) {
      throw boost::system::system_error(boost::asio::error::operation_aborted);
    }
    log_failure("gladia_init_request_failed", "provider_request_failed");
    co_return std::nullopt;
  }
  // Only a 2xx reply opens a session; any other status is a rejection when it says why.
  if (reply->status < 200 || reply->status > 299) {
    auto rejection = json::from_text<InitRejection>(reply->body);
    if (!rejection) {
      log_failure("gladia_init_parse_failed", "invalid_provider_payload");
    } else {
      report_provider_error("gladia", "session_init_failed", std::nullopt, rejection->message);
    }
    co_return std::nullopt;
  }
  auto parsed = json::from_text<InitResponse>(reply->body);
  if (!parsed) {
    log_failure("gladia_init_parse_failed", "invalid_provider_payload");
    co_return std::nullopt;
  }
  if (auto* rejection = std::get_if<InitRejection>(&*parsed)) {
    report_provider_error("gladia", "session_init_failed", std::nullopt, rejection->message);
    co_return std::nullopt;
  }
  auto& session = std::get<InitSession>(*parsed);
  auto url = parse_url(session.url);
  if (!url) co_return std::nullopt;
  if (!is_acceptable_session_url(*url)) {
    log_failure("gladia_session_url_refused", "insecure_session_url");
    co_return std::nullopt;
  }
  gladia_register_session_channels(std::move(session.id), channels);
  co_return std::move(*url);
}

void gladia_register_session_channels(std::string id, std::uint8_t channels) {
  auto& r = registry();
  const auto now = async::Clock::global().now();
  std::lock_guard lock(r.mutex);
  r.prune(now);
  if (!r.sessions.contains(id) && r.sessions.size() >= kMaxRegisteredSessions) {
    auto oldest = std::min_element(r.sessions.begin(), r.sessions.end(), [](const auto& a, const auto& b) {
      return a.second.registered < b.second.registered;
    });
    r.sessions.erase(oldest);
  }
  r.sessions[std::move(id)] = Registration{channels, now};
}

std::uint8_t gladia_session_channel_count(std::string_view id, std::int32_t channel_index) {
  auto& r = registry();
  const auto now = async::Clock::global().now();
  {
    std::lock_guard lock(r.mutex);
    r.prune(now);
    if (auto it = r.sessions.find(id); it != r.sessions.end()) return it->second.channels;
  }
  const std::int64_t fallback = static_cast<std::int64_t>(channel_index) + 1;
  return fallback >= 2 ? static_cast<std::uint8_t>(fallback & 0xff) : 1;
}

std::optional<std::uint8_t> gladia_take_session_channels(std::string_view id) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.sessions.find(id);
  if (it == r.sessions.end()) return std::nullopt;
  auto channels = it->second.channels;
  r.sessions.erase(it);
  return channels;
}

std::size_t gladia_registered_session_count() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.sessions.size();
}

std::string gladia_finalize_message() { return R"({"type":"stop_recording"})"; }

}  // namespace tessarin_client::gladia
